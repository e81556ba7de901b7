#pragma once
// Every occurrence of a text replaced by another. Header-only.
#include <string>

namespace base {

// `text` with each occurrence of `from` replaced by `to`, left to right, never
// looking into what was put in; an empty `from` changes nothing.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace base
