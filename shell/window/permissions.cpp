/*
 * Decides whether a page may run a command: glob patterns are matched against window labels, a
 * plugin command needs a permission entry for its window, and any other command is allowed only
 * for the main window's local pages.
 */
#include <algorithm>

#include "shell/window/bridge.h"
#include "shell/window/app_context.h"

namespace trevallion::shell {

// A '*' matches any run of characters, including none; every other character matches only itself.
// On a mismatch, the last '*' takes one more character. For example, "ma*n" against "main": '*'
// first takes nothing, 'n' fails against 'i', then '*' takes "i" and 'n' matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Returns the first entry for the command that has a matching window pattern; later entries are
// not consulted.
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
  // An entry marked local also requires the call to come from a local page.
  if (entry->local && !local_page) return refused;
  return std::nullopt;
}

}  // namespace trevallion::shell
