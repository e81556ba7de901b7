// The strict reader. It is our own rather than nlohmann's parser because the
// answers depend on its exact texts: every fault named in the words the page
// and the records expect, with line and column; a key twice in one object is
// an error (nlohmann keeps the last); the depth of nesting is limited; integers
// and floats keep their kinds. The duplicate check stays linear: large objects
// look their keys up in a hash set.
#include <charconv>
#include <unordered_set>

#include "json/json_lexer.h"

namespace json {

namespace detail {

void fail_at(std::string_view s, std::size_t at, const std::string& what) {
  std::size_t line = 1, column = 0;
  const std::size_t end = std::min(at + 1, s.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (s[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw Error(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

// A mismatch is reported at the byte that differs; running out of text is reported as EOF.
void Lexer::literal(std::string_view word) {
  for (char c : word) {
    if (at_end()) fail("EOF while parsing a value");
    if (s_[pos_] != c) fail("expected ident");
    ++pos_;
  }
}

// Reads exactly four hex digits of either case, so the result is at most 0xFFFF.
std::uint32_t Lexer::hex4() {
  std::uint32_t cp = 0;
  for (int k = 0; k < 4; ++k) {
    if (at_end()) fail("EOF while parsing a string");
    const char c = s_[pos_];
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      fail("invalid escape");
    cp = cp * 16 + d;
    ++pos_;
  }
  return cp;
}

bool Lexer::string(std::string* out, bool strict) {
  ++pos_;  // opening quote
  bool clean = true;
  for (;;) {
    if (at_end()) fail("EOF while parsing a string");
    const char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return clean;
    }
    // Raw bytes below 0x20 are refused; bytes from 0x80 up pass, because every entry point checks
    // UTF-8 first.
    if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c != '\\') {
      // Plain bytes are copied in runs; the text is valid UTF-8 already.
      const std::size_t run = pos_;
      while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\' && static_cast<unsigned char>(s_[pos_]) >= 0x20)
        ++pos_;
      if (out) out->append(s_, run, pos_ - run);
      continue;
    }
    ++pos_;
    if (at_end()) fail("EOF while parsing a string");
    const char e = s_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t cp = hex4();
        // A trailing surrogate with no leading one before it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          if (strict) fail("lone trailing surrogate in hex escape");
          clean = false;
          cp = 0xFFFD;
        } else if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
            const std::size_t second = pos_;
            pos_ += 2;
            const std::uint32_t low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              if (strict) fail("lone leading surrogate in hex escape");
              clean = false;
              cp = 0xFFFD;
              // Rewinds so that the second escape is decoded on its own; a trailing surrogate
              // there is then handled by the first branch.
              pos_ = second;  // the second escape is read on its own
            }
          } else {
            if (strict) fail("lone leading surrogate in hex escape");
            clean = false;
            cp = 0xFFFD;
          }
        }
        if (out) append_utf8(*out, cp);
        continue;
      }
      // Steps back so that the error points at the escape letter instead of the byte after it.
      default: --pos_; fail("invalid escape");
    }
    if (out) *out += plain;
  }
}

// A leading zero ends the integer part, so in "01" the number stops after "0" and the caller finds
// '1' as the next byte.
Lexer::Number Lexer::number() {
  const auto digit = [this] { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
  Number n{pos_, 0, 0, false, 0};
  if (s_[pos_] == '-') ++pos_;
  if (!digit()) fail(at_end() ? "EOF while parsing a value" : "invalid number");
  n.int_start = pos_;
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  n.int_end = pos_;
  if (!at_end() && s_[pos_] == '.') {
    ++pos_;
    if (!digit()) fail(at_end() ? "EOF while parsing a value" : "invalid number");
    while (digit()) ++pos_;
    n.is_float = true;
  }
  if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    bool negative = false;
    if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) negative = s_[pos_++] == '-';
    if (!digit()) fail(at_end() ? "EOF while parsing a value" : "invalid number");
    while (digit()) {
      // Stops growing once it reaches 100000, so a huge exponent cannot overflow. For example,
      // "1e999999999" keeps 999999.
      if (n.exponent < 100000) n.exponent = n.exponent * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    if (negative) n.exponent = -n.exponent;
    n.is_float = true;
  }
  return n;
}

bool Lexer::member_key(std::string* out) {
  if (at_end()) fail("EOF while parsing an object");
  if (s_[pos_] != '"') fail("key must be a string");
  const bool clean = string(out, false);
  skip_ws();
  if (at_end()) fail("EOF while parsing an object");
  if (s_[pos_] != ':') fail("expected `:`");
  ++pos_;
  skip_ws();
  return clean;
}

// Walks nested containers with an explicit stack of opening brackets instead of recursion. It sets
// no depth limit; only the strict reader enforces kMaxDepth.
void Lexer::skip_value() {
  std::string open;  // the containers around the current value, innermost last
  for (;;) {
    // A value starts at pos_.
    if (at_end()) fail("EOF while parsing a value");
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      skip_ws();
      if (at_end()) fail(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
      if (s_[pos_] != close) {
        open += c;
        // Inside a new, non-empty object, the first key and its colon are consumed, so the loop
        // resumes at that member's value.
        if (c == '{') member_key(nullptr);
        continue;
      }
      ++pos_;  // an empty container is a whole value
    } else if (c == '"') {
      string(nullptr, false);
    } else if (c == 't') {
      literal("true");
    } else if (c == 'f') {
      literal("false");
    } else if (c == 'n') {
      literal("null");
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      number();
    } else {
      fail("expected value");
    }
    // A value is complete: close the containers that end here.
    for (;;) {
      if (open.empty()) return;
      const bool in_object = open.back() == '{';
      skip_ws();
      if (at_end()) fail(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (in_object) member_key(nullptr);
        break;
      }
      if (s_[pos_] == (in_object ? '}' : ']')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      fail(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }
}

}  // namespace detail

namespace {

// Objects with more keys than this check duplicates in a hash set.
constexpr std::size_t kLinearKeys = 16;

// Adds value building to the Lexer, counting nesting depth through recursion.
class Parser : public detail::Lexer {
 public:
  using Lexer::Lexer;

  Value document(bool object_only) {
    skip_ws();
    const std::size_t start = pos_;
    Value v = value(0);
    // A wrong top-level kind is reported at the value's first byte, after the whole value has been
    // read.
    if (object_only && !v.is_object()) fail_at(start, "invalid type: " + describe(v) + ", expected a map");
    skip_ws();
    if (pos_ < s_.size()) fail("trailing characters");
    return v;
  }

  Value value(int depth) {
    if (at_end()) fail("EOF while parsing a value");
    switch (s_[pos_]) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        std::string out;
        string(&out, true);
        return Value(std::move(out));
      }
      case 't': literal("true"); return Value(true);
      case 'f': literal("false"); return Value(false);
      case 'n': literal("null"); return Value(nullptr);
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number_value();
        fail("expected value");
    }
  }

 private:
  Value object(int depth) {
    // The top-level container has depth 1, so 128 nested containers are accepted and the 129th
    // fails.
    if (depth > detail::kMaxDepth) fail("recursion limit exceeded");
    ++pos_;  // '{'
    Value v = Value::object();
    auto& members = v.get_ref<Value::object_t&>();
    // The set is built only when needed, so small objects never allocate it.
    std::unordered_set<std::string> seen;  // filled once the object outgrows kLinearKeys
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
      std::string key;
      string(&key, true);
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
      if (s_[pos_] != ':') fail("expected `:`");
      ++pos_;
      skip_ws();
      Value child = value(depth);
      bool twice;
      // Objects with fewer than kLinearKeys keys compare keys linearly. At the first key beyond
      // that, the set is filled once from the existing members and then used for every later key.
      if (members.size() < kLinearKeys) {
        twice = false;
        for (const auto& m : members) twice = twice || m.first == key;
      } else {
        if (seen.empty())
          for (const auto& m : members) seen.insert(m.first);
        twice = !seen.insert(key).second;
      }
      // Reported at the opening quote of the second appearance.
      if (twice) fail_at(key_at, "duplicate field `" + key + "`");
      // emplace_back keeps the members in the order they appear in the text.
      members.emplace_back(std::move(key), std::move(child));
      skip_ws();
      if (at_end()) fail("EOF while parsing an object");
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
    if (depth > detail::kMaxDepth) fail("recursion limit exceeded");
    ++pos_;  // '['
    Value v = Value::array();
    skip_ws();
    if (at_end()) fail("EOF while parsing a list");
    if (s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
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

  Value number_value() {
    const Number n = number();
    const char* first = s_.data() + n.start;
    const char* last = s_.data() + pos_;
    // An integer literal tries int64 first, then uint64 when it is not negative. Anything too
    // large for both, such as 2^64, falls through and becomes a double.
    if (!n.is_float) {
      std::int64_t i;
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) return Value(i);
      if (s_[n.start] != '-') {
        std::uint64_t u;
        if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) return Value(u);
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Decimal magnitude of the literal decides between overflow and underflow.
      long long magnitude;
      // Estimates the literal's decimal magnitude: the count of integer digits, or, for a "0."
      // literal, minus the number of zeros after the point. For example, "12e400" gives 2 + 400 >
      // 0, which is an error, while "0.001e-400" gives -2 - 400, which becomes zero.
      if (s_[n.int_start] != '0') {
        magnitude = static_cast<long long>(n.int_end - n.int_start);
      } else {
        magnitude = 0;
        std::size_t k = n.int_end;
        if (k < pos_ && s_[k] == '.') {
          ++k;
          while (k < pos_ && s_[k] == '0') {
            --magnitude;
            ++k;
          }
        }
      }
      if (magnitude + n.exponent > 0) fail_at(n.start, "number out of range");
      // Underflow becomes a zero that keeps the literal's sign.
      d = s_[n.start] == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
      fail_at(n.start, "invalid number");
    }
    return Value(d);
  }
};

void check_utf8(std::string_view s) {
  if (!is_utf8(s)) throw Utf8Error("stream did not contain valid UTF-8");
}

}  // namespace

namespace detail {

// Reads one value starting exactly at `begin`, without skipping white space first and without
// looking at anything after the value.
Value read_value(std::string_view text, std::size_t begin, std::size_t end) {
  return Parser(text, begin, end).value(0);
}

Value read_document(std::string_view text, bool object_only) {
  return Parser(text, 0, text.size()).document(object_only);
}

}  // namespace detail

// UTF-8 is checked before the grammar, so a text that fails both is reported as invalid UTF-8.
Value parse_object(std::string_view text) {
  check_utf8(text);
  return detail::read_document(text, true);
}

Value parse(std::string_view text) {
  check_utf8(text);
  return detail::read_document(text, false);
}

}  // namespace json
