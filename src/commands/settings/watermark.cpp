#include "src/commands/settings/watermark.h"

#include <cstdint>
#include <vector>

namespace trevallion::settings {

namespace {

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

// One UTF-8 sequence at `i`: its code point, or -1 with the length of the
// maximal ill-formed prefix (at least 1).
std::pair<std::int32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t need;
  std::int32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {-1, k};
    const unsigned char t = b(i + k);
    if (t < lo || t > hi) return {-1, k};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, k};
}

void append_utf8(std::string& out, std::int32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<std::string> final_extension(std::string_view path) {
  const auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string_view name = parts.back();
  if (name == "/" || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string watermark_file_name(std::string_view source_path) {
  // The path comes from a JSON text, so its extension is always valid UTF-8.
  return "watermark." + final_extension(source_path).value_or("png");
}

bool same_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [cp, len] = decode(bytes, i);
    if (cp < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

std::string quoted(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    auto [cp, len] = decode(bytes, i);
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
      append_utf8(out, cp);
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace trevallion::settings
