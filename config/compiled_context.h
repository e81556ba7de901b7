#pragma once
#include "shell/window/app_context.h"

namespace trevallion {

// The compiled-in application context; built once by start-up.
shell::AppContext build_app_context();

namespace config {
shell::PermissionSet permission_set();
}  // namespace config

}  // namespace trevallion
