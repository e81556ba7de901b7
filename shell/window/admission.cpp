/*
 * Decides whether a call to a command from a given window is admitted, and returns the refusal
 * message when it is not. Commands without the "plugin:" prefix are admitted only from the main
 * window showing a local page. Plugin commands need a permission entry for the command with a
 * window pattern matching the caller's window.
 */
#include <algorithm>
#include <string>

#include <glib.h>

#include "shell/platform/file_scope.h"
#include "shell/window/app_context.h"
#include "shell/window/bridge.h"

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // GLib's matcher reads C strings: a NUL inside either would cut it short.
  if (base::names_no_file(pattern) || base::names_no_file(text)) return false;
  // GLib's simple matcher gives "*" and "?" their wildcard meaning.
  return g_pattern_match_simple(std::string(pattern).c_str(), std::string(text).c_str());
}

// Entries are searched in order, so the first entry that names the command and has a matching
// window pattern decides.
const PermissionEntry* PermissionSet::find(std::string_view command, std::string_view window) const {
  for (const auto& e : entries) {
    if (e.command != command) continue;
    if (std::any_of(e.windows.begin(), e.windows.end(), [&](const std::string& w) { return glob_match(w, window); }))
      return &e;
  }
  return nullptr;
}

bool PermissionSet::listed(std::string_view command) const {
  return std::any_of(entries.begin(), entries.end(), [&](const PermissionEntry& e) { return e.command == command; });
}

std::optional<std::string> admission_error(const PermissionSet& permissions, std::string_view command,
                                           const CallOrigin& origin, bool local_page, std::string_view main_window) {
  std::string refused = "Command " + std::string(command) + " not allowed by ACL";
  if (!command.starts_with("plugin:")) {
    if (origin.window != main_window || !local_page) return refused;
    return std::nullopt;
  }
  const PermissionEntry* entry = permissions.find(command, origin.window);
  if (!entry) return refused;
  // An entry marked local admits the command only from a local page.
  if (entry->local && !local_page) return refused;
  return std::nullopt;
}

}  // namespace shell
