#pragma once
#include "shell/services/credentials.h"
#include "shell/window/app_context.h"

namespace trevallion {

// The compiled-in application context; built once by start-up.
shell::AppContext build_app_context();

namespace config {
shell::PermissionSet permission_set();
// The Secret Service entry that holds the account key.
shell::SecretEntry account_key_entry();
}  // namespace config

}  // namespace trevallion
