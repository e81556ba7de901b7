#pragma once
// The one JSON layer: strict reading, typed field access with descriptive
// errors, and the exact compact / indented text forms.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace trevallion::json {

// Insertion-ordered DOM; object keys keep the order in which they were set.
using Value = nlohmann::ordered_json;

// A text that is not valid JSON of the expected shape, or a value that does not
// fit the record. what() is the reader's description ("missing field `name`",
// "duplicate field `id` at line 3 column 9", "invalid type: null, expected a string", ...).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Raised for input that is not valid UTF-8 (a read error rather than a parse error).
struct Utf8Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether `text` is valid UTF-8 (the rule the reader applies).
bool is_utf8(std::string_view text);

// One UTF-8 sequence at `s[i]` (i < s.size()): its code point and length, or
// code point -1 with the length of the maximal ill-formed prefix (at least 1).
struct Utf8Char {
  std::int32_t code_point;
  std::size_t length;
};
Utf8Char decode_utf8(std::string_view s, std::size_t i);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t code_point);

// `bytes` with every maximal ill-formed sequence replaced by one U+FFFD
// (the writer's rule for texts that are not UTF-8).
std::string utf8_lossy(std::string_view bytes);

// Parses a whole text that must be exactly one JSON object followed only by
// white space. No byte-order mark. A key twice in one object is an Error.
// Invalid UTF-8 throws Utf8Error. Syntax errors carry line and column.
Value parse_object(std::string_view text);

// Same rules, any JSON value at the top.
Value parse(std::string_view text);

// Compact form: no white space between tokens.
std::string to_compact(const Value& value);

// Indented form: two spaces per level, one key or element per line, ": " after
// keys, "{}" / "[]" for empty containers, no final line break.
std::string to_pretty(const Value& value);

// Floats: shortest round-trip text, plain notation with a point for
// 1e-5 <= |x| < 1e16, exponent form outside, non-finite -> "null".
std::string format_double(double x);

// RFC 3339 UTC with "+00:00"; fraction only when non-zero, 3/6/9 digits.
std::string format_time(std::chrono::system_clock::time_point t);
std::string now_rfc3339();

// Typed access to the fields of one object, with descriptive errors.
// All getters throw Error. "Optional" getters accept an absent key and null.
class Fields {
 public:
  // Throws Error ("invalid type: ..., expected <what>") when `value` is not an object.
  Fields(const Value& value, std::string_view expected_what);

  std::string text(std::string_view key) const;                     // required, not null
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;                         // required
  bool boolean_or(std::string_view key, bool when_missing) const;   // may be missing, not null
  // A JSON integer within i32: a fraction or exponent is a type error ("floating point `3.0`, expected i32"),
  // a larger integer "invalid value: integer `2147483648`, expected i32".
  std::int32_t int32(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  std::vector<std::string> text_list_or_empty(std::string_view key) const;  // may be missing, not null
  // nullptr when absent or null; a non-object fails with "..., expected <expected_what>".
  const Value* optional_object(std::string_view key, std::string_view expected_what = "a map") const;
  bool has(std::string_view key) const;

  // Checks that every key in `keys` is present, in that order; throws
  // "missing field `k`" for the first absent one.
  void require(std::initializer_list<std::string_view> keys) const;

 private:
  const Value* find(std::string_view key) const;

  const Value& value_;
};

// Describes a value's JSON type the way the error texts name it
// ("null", "a boolean", "a string", "a map", "a sequence", "integer `5`", "floating point `1.5`").
std::string describe(const Value& value);

}  // namespace trevallion::json
