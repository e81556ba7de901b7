// UTF-8: decoding, encoding and the lossy conversion of bytes that are not UTF-8.
#include "json/json.h"

namespace json {

// Returns the code point and the byte length, or -1 and the number of bytes to skip. Lead bytes
// 0x80 to 0xC1 and 0xF5 and above are refused outright.
Utf8Char decode_utf8(std::string_view s, std::size_t i) {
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
    // Narrowing the second byte's range refuses overlong forms after E0 and F0, surrogates after
    // ED, and anything above U+10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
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
    // On a truncated or bad continuation byte, the returned length stops before that byte, so it
    // is examined again as the start of the next sequence. For example, "\xE2A" yields {-1, 1},
    // and then 'A' is decoded.
    if (i + k >= s.size()) return {-1, k};
    const unsigned char t = b(i + k);
    if (t < lo || t > hi) return {-1, k};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (t & 0x3F);
  }
  return {cp, k};
}

// Performs no range check; callers pass a code point that fits in four bytes.
void append_utf8(std::string& out, std::uint32_t cp) {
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

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.code_point < 0) return false;
    i += c.length;
  }
  return true;
}

// Each rejected stretch reported by decode_utf8 is replaced by one fixed replacement sequence, and
// valid sequences are copied unchanged.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.code_point < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(i, c.length));
    i += c.length;
  }
  return out;
}

}  // namespace json
