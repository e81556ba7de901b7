#pragma once
// The script the shell adds to its pages.
#include <string>

#include "shell/window/origins.h"

namespace shell {

// Answers the page's alert with the message dialog, without waiting, and on a
// development server's page sets window.<bridge_base_global> to the shell's
// own origin, where the bridge is.
std::string page_script(const LocalOrigins& origins, const std::string& bridge_base_global);

}  // namespace shell
