#pragma once
// The page's way in: the custom scheme serves the embedded assets and takes
// command calls as POST requests to /ipc/<command>.
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/command_call.h"
#include "shell/window/context.h"

namespace trevallion::shell {

class Runtime;

void register_scheme(Runtime& runtime, WebKitWebContext* context);

// The refusal text of a call that the window or page may not make, or of a
// platform command outside the permission set; nullopt when admitted.
// `local_page` says whether the calling page is one the shell serves.
std::optional<std::string> admission_error(const PermissionSet& permissions, std::string_view command,
                                           const CallOrigin& origin, bool local_page);

// "*" matches any run of characters and "?" any one character; everything
// else matches itself. A text or pattern holding a NUL matches nothing.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace trevallion::shell
