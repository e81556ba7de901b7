/*
 * Checks UTF-8, parses JSON text into Value with a recursive-descent Parser, and writes Value back
 * as compact or indented text. parse and parse_object check the whole input with is_utf8 first, so
 * the Parser can copy string bytes as they are; it throws Error with a line and column on any
 * syntax error. decode_utf8 is the single UTF-8 decoder, used by validation, utf8_lossy and the
 * writer's escaping. format_double and format_time produce number and timestamp text, and describe
 * supplies the type wording for error messages. Fields reads typed members out of an object and
 * throws Error on a missing key or a wrong type.
 */
#include "shell/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace trevallion::json {

namespace {

// ---------------------------------------------------------------- UTF-8

void check_utf8(std::string_view s) {
  // Runs before parsing, so bad encoding is reported as Utf8Error rather than as a syntax error.
  if (!is_utf8(s)) throw Utf8Error("stream did not contain valid UTF-8");
}

// ---------------------------------------------------------------- reader

constexpr int kMaxDepth = 128;

// Reads one value from s_, with pos_ as the cursor. Each method starts at its value's first
// character and leaves pos_ just past what it consumed. Every failure throws through fail_at, so
// no partial Value is returned.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Whitespace is allowed before and after the value, and anything else after it fails. With
  // object_only, the type error points at the value's first byte.
  Value document(bool object_only) {
    skip_ws();
    const std::size_t start = pos_;
    Value v = value(0);
    if (object_only && !v.is_object()) fail_at(start, "invalid type: " + describe(v) + ", expected a map");
    skip_ws();
    if (pos_ < s_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { fail_at(pos_, what); }

  [[noreturn]] void fail_at(std::size_t at, const std::string& what) const {
    // Line and column of the byte at `at` (of the last byte at end of input), both from 1.
    std::size_t line = 1, column = 0;
    const std::size_t end = std::min(at + 1, s_.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    throw Error(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  // Only space, tab, line feed and carriage return count, which are the four whitespace characters
  // JSON allows.
  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool at_end() const { return pos_ >= s_.size(); }

  // Containers get depth + 1, so value(0) at the top opens its container at depth 1. 128 nested
  // levels pass and the 129th fails.
  Value value(int depth) {
    if (at_end()) fail("EOF while parsing a value");
    switch (s_[pos_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return Value(string());
      case 't': literal("true"); return Value(true);
      case 'f': literal("false"); return Value(false);
      case 'n': literal("null"); return Value(nullptr);
      default:
        // Anything else, such as a leading '+' or '.', falls through to "expected value".
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number();
        fail("expected value");
    }
  }

  // Matches letter by letter: "tru" at end of input reports EOF, while "trux" fails at the x.
  void literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) fail("EOF while parsing a value");
      if (s_[pos_] != c) fail("expected ident");
      ++pos_;
    }
  }

  Value object(int depth) {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    ++pos_;  // '{'
    Value v = Value::object();
    // members refers into v, so members are added in place and v is returned without rebuilding.
    auto& members = v.get_ref<Value::object_t&>();
    skip_ws();
    if (at_end()) fail("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      if (at_end()) fail("EOF while parsing an object");
      if (s_[pos_] != '"') fail("key must be a string");
      const std::size_t key_at = pos_;
      std::string key = string();
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
      if (s_[pos_] != ':') fail("expected `:`");
      ++pos_;
      skip_ws();
      // Passes the object's own depth on; only a nested container adds one.
      Value child = value(depth);
      // The duplicate check runs after the child is parsed, so an error inside the child is
      // reported first. A duplicate is reported at its key's opening quote.
      if (!members.emplace(key, std::move(child)).second) fail_at(key_at, "duplicate field `" + key + "`");
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
      // After a comma another member must follow, so {"a":1,} fails with "key must be a string".
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return v;
      }
      fail("expected `,` or `}`");
    }
  }

  Value array(int depth) {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    ++pos_;  // '['
    Value v = Value::array();
    skip_ws();
    if (at_end()) fail("EOF while parsing a list");
    if (s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      // A trailing comma, as in [1,], reaches value() at ']' and fails with "expected value".
      v.push_back(value(depth));
      skip_ws();
      if (at_end()) fail("EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      fail("expected `,` or `]`");
    }
  }

  // Reads exactly four hex digits in either case. pos_ stops on an offending character, so the
  // error points at it.
  std::uint32_t hex4() {
    std::uint32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = s_[pos_];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else fail("invalid escape");
      cp = cp * 16 + d;
      ++pos_;
    }
    return cp;
  }

  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw control bytes must arrive escaped.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        // Copying byte by byte relies on check_utf8 having passed for the whole text.
        out += c;  // the text is valid UTF-8 already
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') fail("lone leading surrogate in hex escape");
            pos_ += 2;
            const std::uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          // Steps back so the error position is the escape letter itself.
          --pos_;
          fail("invalid escape");
      }
    }
  }

  // False at end of input, so callers can test a digit without a separate bounds check.
  bool digit() const { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  Value number() {
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) fail(at_end() ? "EOF while parsing a value" : "invalid number");
    const std::size_t int_start = pos_;
    // A leading zero ends the integer part. "01" yields 0 and leaves "1" for the caller, which
    // then fails on trailing characters or a missing separator.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (digit()) ++pos_;
      is_float = true;
    }
    long long exponent = 0;
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      bool negative = false;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
      if (!digit()) fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (digit()) {
        // The exponent stops growing past 100000, so a very long exponent cannot overflow long
        // long. Any exponent that large is already far outside the double range.
        if (exponent < 100000) exponent = exponent * 10 + (s_[pos_] - '0');
        ++pos_;
      }
      if (negative) exponent = -exponent;
      is_float = true;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    // Integer text tries int64 first, then uint64 if it has no minus sign. A literal that fits
    // neither, such as 18446744073709551616, becomes a double.
    if (!is_float) {
      std::int64_t i;
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) return Value(i);
      if (s_[start] != '-') {
        std::uint64_t u;
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) return Value(u);
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // from_chars reports result_out_of_range for both overflow and underflow. magnitude is the
    // count of integer digits, or minus the count of zeros right after "0.", so magnitude +
    // exponent > 0 means the number is too large. Example: "1e400" gives 1 + 400 and fails, while
    // "0.001e-400" gives -2 - 400 and becomes zero with the literal's sign.
    if (r.ec == std::errc::result_out_of_range) {
      // Decimal magnitude of the literal decides between overflow and underflow.
      long long magnitude;
      if (s_[int_start] != '0') {
        magnitude = static_cast<long long>(int_end - int_start);
      } else {
        magnitude = 0;
        std::size_t k = int_end;
        if (k < pos_ && s_[k] == '.') {
          ++k;
          while (k < pos_ && s_[k] == '0') {
            --magnitude;
            ++k;
          }
        }
      }
      if (magnitude + exponent > 0) fail_at(start, "number out of range");
      d = s_[start] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      fail_at(start, "invalid number");
    }
    return Value(d);
  }

  // A view only: the text passed to the constructor must outlive the Parser.
  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- writer

void write_string(std::string& out, const std::string& s) {
  // Same escaping as the text writer: only the quote, the backslash and bytes below 0x20 get
  // escapes, and ill-formed UTF-8 becomes U+FFFD.
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    std::size_t bad = 0;  // length of an ill-formed sequence at i
    if (c >= 0x80) {
      const Utf8Char u = decode_utf8(s, i);
      if (u.code_point >= 0) {
        i += u.length;
        continue;
      }
      bad = u.length;
    }
    out.append(s, run, i - run);
    // An ill-formed sequence is consumed whole, so it is replaced once, not once per byte.
    i += bad ? bad : 1;
    run = i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (bad) {
          out += "\xEF\xBF\xBD";  // not UTF-8: U+FFFD, so the output stays valid UTF-8
        } else {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        }
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

// With indent -1 there are no newlines and ':' has no space after it. With indent 2 each element
// sits on its own line at 2 × depth spaces, and the closing bracket returns to the parent's level.
void write(std::string& out, const Value& v, int indent, int level) {
  const auto newline = [&](int lvl) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * lvl), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      break;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_float:
      out += format_double(v.get<double>());
      break;
    case Value::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    case Value::value_t::binary: {  // not produced by the reader; written as a list of bytes
      Value bytes = Value::array();
      for (const std::uint8_t b : v.get_binary()) bytes.push_back(b);
      write(out, bytes, indent, level);
      break;
    }
    case Value::value_t::array: {
      // Empty containers stay on one line in both forms.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write(out, item, indent, level + 1);
      }
      newline(level);
      out += ']';
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write_string(out, key);
        out += indent < 0 ? ":" : ": ";
        write(out, item, indent, level + 1);
      }
      newline(level);
      out += '}';
      break;
    }
  }
}

// Message forms are "missing field `key`" and "invalid type: <describe>, expected <what>".
[[noreturn]] void missing(std::string_view key) { throw Error("missing field `" + std::string(key) + "`"); }

[[noreturn]] void wrong_type(const Value& v, std::string_view expected) {
  throw Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

// Requires i < s.size(). Lead bytes C0, C1 and F5–FF, and stray continuation bytes, fail with
// length 1. The allowed range for the first continuation byte is narrowed to rule out overlong
// forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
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
    // On failure the length covers the lead byte and the valid continuation bytes read so far, so
    // the offending byte is examined again as a new start. Example: "\xE2\x82A" gives {-1, 2}, and
    // 'A' then decodes on its own.
    if (i + k >= s.size()) return {-1, k};
    const unsigned char t = b(i + k);
    if (t < lo || t > hi) return {-1, k};
    lo = 0x80;
    hi = 0xBF;
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (t & 0x3F);
  }
  // After the loop k is need + 1, which is the full sequence length.
  return {cp, k};
}

// The only caller here passes values from hex4 or a surrogate pair, so cp is never a surrogate and
// never above 0x10FFFF. Each value encodes in one to four bytes.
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

// Empty text counts as valid.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.code_point < 0) return false;
    i += c.length;
  }
  return true;
}

// Each ill-formed sequence, sized as decode_utf8 sizes it, becomes one U+FFFD. The reserve is
// exact for well-formed input.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.code_point < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.substr(i, c.length));
    i += c.length;
  }
  return out;
}

Value parse_object(std::string_view text) {
  check_utf8(text);
  return Parser(text).document(true);
}

Value parse(std::string_view text) {
  check_utf8(text);
  return Parser(text).document(false);
}

std::string to_compact(const Value& value) {
  std::string out;
  write(out, value, -1, 0);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  write(out, value, 2, 0);
  return out;
}

// Infinities and NaN are written as null. Zero keeps its sign and a ".0", so it reads back as a
// float.
std::string format_double(double x) {
  if (!std::isfinite(x)) return "null";
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";

  // Shortest round-trip digits and decimal exponent, from the scientific form "d.ddde±XX".
  char buf[64];
  // Scientific to_chars with no precision gives the shortest digits that read back to the same
  // double.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  {
    std::string_view ex = sci.substr(e_at + 1);
    if (!ex.empty() && ex.front() == '+') ex.remove_prefix(1);
    std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
  }

  std::string out = negative ? "-" : "";
  const double ax = std::fabs(x);
  // Plain notation inside [1e-5, 1e16). Examples: 1234.5 gives "1.2345e+03", digits "12345" and
  // exponent 3, so "1234.5". 100 gives digits "1" and exponent 2, so "100.0". 0.00012 gives
  // exponent -4, so "0." then three zeros then "12".
  if (ax >= 1e-5 && ax < 1e16) {
    const int n = static_cast<int>(digits.size());
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    }
  } else {
    // Outside that range the exponent is written with no zero padding: 1e16 becomes "1e+16" and
    // 1.5e-7 becomes "1.5e-7".
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

// Always writes UTC with a "+00:00" suffix.
std::string format_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  // floor, not truncation, keeps the time of day non-negative for instants before 1970.
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> hms{ns - day};

  // Written into one buffer: this runs once per picture of an opened gallery.
  char buf[64];
  char* p = buf;
  // Writes n right-aligned into exactly width bytes, padded with leading zeros; digits beyond
  // width are dropped.
  const auto digits = [&p](unsigned long long n, int width) {
    for (int k = width - 1; k >= 0; --k, n /= 10) p[k] = static_cast<char>('0' + n % 10);
    p += width;
  };
  const int y = static_cast<int>(ymd.year());
  if (y < 0) *p++ = '-';
  const unsigned ay = static_cast<unsigned>(y < 0 ? -y : y);
  // std::chrono::year spans at most five digits, so the 64-byte buffer always fits.
  digits(ay, ay >= 10000 ? 5 : 4);
  *p++ = '-';
  digits(static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  digits(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  digits(static_cast<unsigned long long>(hms.hours().count()), 2);
  *p++ = ':';
  digits(static_cast<unsigned long long>(hms.minutes().count()), 2);
  *p++ = ':';
  digits(static_cast<unsigned long long>(hms.seconds().count()), 2);
  const long long frac = hms.subseconds().count();  // nanoseconds
  if (frac != 0) {
    *p++ = '.';
    // The fraction uses the shortest of 3, 6 or 9 digits that is exact: 500 ms gives ".500" and
    // 1500 µs gives ".001500". A zero fraction is left out.
    if (frac % 1000000 == 0) digits(static_cast<unsigned long long>(frac / 1000000), 3);
    else if (frac % 1000 == 0) digits(static_cast<unsigned long long>(frac / 1000), 6);
    else digits(static_cast<unsigned long long>(frac), 9);
  }
  static constexpr char kOffset[] = "+00:00";
  for (const char c : std::string_view(kOffset)) *p++ = c;
  return std::string(buf, p);
}

std::string now_rfc3339() { return format_time(std::chrono::system_clock::now()); }

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::string: return "a string";
    case Value::value_t::object: return "a map";
    case Value::value_t::array: return "a sequence";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_double(v.get<double>()) + "`";
    // Discarded and binary values fall here.
    default: return "a value";
  }
}

// ---------------------------------------------------------------- Fields

Fields::Fields(const Value& value, std::string_view expected_what) : value_(value) {
  // Fails at construction, so every accessor can assume an object.
  if (!value.is_object()) wrong_type(value, expected_what);
}

const Value* Fields::find(std::string_view key) const {
  auto it = value_.find(key);
  // Points into value_, or is null when the key is absent.
  return it == value_.end() ? nullptr : &*it;
}

bool Fields::has(std::string_view key) const { return find(key) != nullptr; }

void Fields::require(std::initializer_list<std::string_view> keys) const {
  for (auto key : keys)
    if (!has(key)) missing(key);
}

std::string Fields::text(std::string_view key) const {
  const Value* v = find(key);
  if (!v) missing(key);
  if (!v->is_string()) wrong_type(*v, "a string");
  return v->get<std::string>();
}

std::optional<std::string> Fields::optional_text(std::string_view key) const {
  const Value* v = find(key);
  // A null member counts as absent.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) wrong_type(*v, "a string");
  return v->get<std::string>();
}

bool Fields::boolean(std::string_view key) const {
  const Value* v = find(key);
  if (!v) missing(key);
  if (!v->is_boolean()) wrong_type(*v, "a boolean");
  return v->get<bool>();
}

bool Fields::boolean_or(std::string_view key, bool when_missing) const {
  const Value* v = find(key);
  // Unlike optional_text, a null member is a wrong type here, not a missing one.
  if (!v) return when_missing;
  if (!v->is_boolean()) wrong_type(*v, "a boolean");
  return v->get<bool>();
}

std::int32_t Fields::int32(std::string_view key) const {
  const Value* v = find(key);
  if (!v) missing(key);
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // Unsigned values only need the upper bound. Floats, even integral ones like 5.0, fall through
  // to a type error.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) throw Error("invalid value: " + describe(*v) + ", expected i32");
    return static_cast<std::int32_t>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i < lo || i > hi) throw Error("invalid value: " + describe(*v) + ", expected i32");
    return static_cast<std::int32_t>(i);
  }
  wrong_type(*v, "i32");
}

std::optional<double> Fields::optional_number(std::string_view key) const {
  const Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_number()) wrong_type(*v, "f64");
  // Any number kind is returned as a double.
  return v->get<double>();
}

std::vector<std::string> Fields::text_list_or_empty(std::string_view key) const {
  const Value* v = find(key);
  // A missing key gives an empty list, but null is a type error. The first non-string item throws,
  // so no partial list is returned.
  if (!v) return {};
  if (!v->is_array()) wrong_type(*v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    if (!item.is_string()) wrong_type(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

const Value* Fields::optional_object(std::string_view key, std::string_view expected_what) const {
  const Value* v = find(key);
  // The result points at the member inside value_ and is null when the key is absent or null.
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) wrong_type(*v, expected_what);
  return v;
}

}  // namespace trevallion::json
