#pragma once
#include <string_view>

namespace base {

// The one rule for a name from outside (a command argument, a remote
// service) that may become the last part of a path: not empty, no "/" or "\",
// not "." or "..", and no NUL byte (which would cut the path short).
inline bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A path from outside that holds a NUL byte names no file: the system calls
// take C strings and would see it cut at the NUL, a shorter and different path.
inline bool names_no_file(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace base
