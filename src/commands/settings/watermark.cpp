/*
 * Names the watermark copy after its source's extension, compares paths by their components
 * without touching the filesystem, and renders a path as quoted, escaped text for log lines.
 * components splits a path into the pieces that both final_extension and same_components work on.
 */
#include "src/commands/settings/watermark.h"

#include <cstdint>
#include <vector>

#include "json/json.h"

namespace trevallion::settings {

namespace {

// "/a//./b/" gives "/", "a", "b", and "./a" gives ".", "a": a leading "/" is a component of its
// own, empty parts are dropped, and "." is kept only as the first part of a relative path.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  const bool absolute = !p.empty() && p.front() == '/';
  if (absolute) out.push_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && !(part == "." && !(out.empty() && !absolute))) out.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> final_extension(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view name = parts.back();
  if (name == "/" || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A dot at 0 marks a hidden name such as ".profile", which has no extension; "a.tar.gz" gives
  // "gz" and "file." gives an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string watermark_file_name(std::string_view source_path) {
  // The path comes from a JSON text, so its extension is always valid UTF-8.
  return "watermark." + final_extension(source_path).value_or("png");
}

bool same_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::string quoted(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const auto [cp, len] = json::decode_utf8(bytes, i);
    if (cp < 0) {
      for (std::size_t k = 0; k < len; ++k) {
        const auto c = static_cast<unsigned char>(bytes[i + k]);
        out += "\\x";
        out += kUpperHex[c >> 4];
        out += kUpperHex[c & 0xF];
      }
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == 0) {
      out += "\\0";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      out += "\\u{";
      if (cp >= 0x10) out += kHex[cp >> 4];
      out += kHex[cp & 0xF];
      out += '}';
    } else {
      json::append_utf8(out, static_cast<std::uint32_t>(cp));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace trevallion::settings
