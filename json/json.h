#pragma once
// The one JSON layer: strict reading, lazy reading of objects, typed field
// access with descriptive errors, and the exact compact / indented text forms.
//
// The implementation is split by job: json_utf8.cpp (UTF-8), json_reader.cpp
// (the strict reader), json_lazy.cpp (objects read member by member, call
// arguments), json_writer.cpp (the text forms), json_format.cpp (number and
// time forms) and json_fields.cpp (Fields).
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_error.h"

namespace json {

// Insertion-ordered DOM; object keys keep the order in which they were set.
using Value = nlohmann::ordered_json;

// A text that is not valid JSON of the expected shape, or a value that does not
// fit the record. text() is the reader's description ("missing field `name`",
// "duplicate field `id` at line 3 column 9", "invalid type: null, expected a string", ...),
// whole even when it quotes a NUL.
struct Error : base::TextError {
  using base::TextError::TextError;
};

// Raised for input that is not valid UTF-8 (a read error rather than a parse error).
struct Utf8Error : base::TextError {
  using base::TextError::TextError;
};

// ---------------------------------------------------------------- UTF-8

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

// ---------------------------------------------------------------- strict reading

// Parses a whole text that must be exactly one JSON object followed only by
// white space. No byte-order mark. A key twice in one object is an Error.
// Invalid UTF-8 throws Utf8Error. Syntax errors carry line and column.
Value parse_object(std::string_view text);

// Same rules, any JSON value at the top.
Value parse(std::string_view text);

// ---------------------------------------------------------------- lazy reading

// One value of a JSON text: either already read (a Value) or still text (its
// place in a text that has passed the grammar check). read() applies the
// strict rules (duplicate keys, number range, surrogates, nesting limit) to
// that value alone; errors count lines and columns in the whole text.
// A text node borrows the text, a value node the Value: both must outlive it.
class Node {
 public:
  Node(const Value& value) : value_(&value) {}  // NOLINT: a Value is a node

  Value read() const;
  bool is_object() const;
  bool is_null() const;
  const Value* value() const { return value_; }  // null for a text node

 private:
  // Only the lazy reader makes text nodes, so their text has passed the grammar check.
  Node(std::string_view text, std::size_t begin, std::size_t end) : text_(text), begin_(begin), end_(end) {}
  friend class Fields;
  friend Node lazy_object(std::string_view text);

  const Value* value_ = nullptr;
  std::string_view text_;
  std::size_t begin_ = 0, end_ = 0;
};

// The object that makes up the whole of `text`, read lazily: the text is
// checked here for UTF-8 (Utf8Error), the JSON grammar and "one object, then
// only white space" (Error with line and column), without building values, so
// a member that nobody takes costs one pass and can hold anything the grammar
// allows: a key twice, 1e999, "\ud800", any depth. `text` must outlive the node.
Node lazy_object(std::string_view text);

// The named arguments of one call: a JSON object built in code, or the text of
// a request body as received, read lazily so that each argument is read by the
// strict rules only when its key is taken. Cheap to copy (shared).
class Document {
 public:
  Document() : Document(Value::object()) {}
  Document(Value value) : value_(std::make_shared<const Value>(std::move(value))) {}  // NOLINT: built in code
  // A request body; the empty text stands for the empty object.
  static Document from_text(std::string text);

  // The top-level object; throws Utf8Error or Error as lazy_object() does.
  Node root() const;

 private:
  std::shared_ptr<const Value> value_;
  std::shared_ptr<const std::string> text_;
};

// ---------------------------------------------------------------- call arguments

// "invalid args `{key}` for command `{command}`: {description}": an argument
// that is absent or does not fit.
std::string invalid_argument(std::string_view key, std::string_view command, std::string_view description);
// The same text for an absent key: its description is
// "command {command} missing required key {key}".
std::string missing_argument(std::string_view key, std::string_view command);
// "invalid args for command {command}: {description}": a body that is not one object.
std::string invalid_arguments_body(std::string_view command, std::string_view description);

// ---------------------------------------------------------------- writing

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

// Describes a value's JSON type the way the error texts name it
// ("null", "a boolean", "a string", "a map", "a sequence", "integer `5`", "floating point `1.5`").
std::string describe(const Value& value);

// ---------------------------------------------------------------- typed fields

// Typed access to the fields of one object, with descriptive errors.
// All getters throw Error. "Optional" getters accept an absent key and null.
// Over a text node only the members taken are read, so keys the record does
// not know are skipped whatever they hold, and a key twice is an error only
// when it is taken ("duplicate field `k` at line L column C", at its second
// occurrence).
class Fields {
 public:
  // Throws Error ("invalid type: ..., expected <what>") when `node` is not an object.
  Fields(const Node& node, std::string_view expected_what);

  std::string text(std::string_view key) const;  // required, not null
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;                        // required
  bool boolean_or(std::string_view key, bool when_missing) const;  // may be missing, not null
  // A JSON integer within i32: a fraction or exponent is a type error ("floating point `3.0`, expected i32"),
  // a larger integer "invalid value: integer `2147483648`, expected i32".
  std::int32_t int32(std::string_view key) const;
  std::optional<double> optional_number(std::string_view key) const;
  std::vector<std::string> text_list_or_empty(std::string_view key) const;  // may be missing, not null
  // nullptr when absent or null; a non-object fails with "..., expected <expected_what>".
  const Value* optional_object(std::string_view key, std::string_view expected_what = "a map") const;
  // The same as fields of their own, read as lazily as these.
  std::optional<Fields> optional_fields(std::string_view key, std::string_view expected_what = "a map") const;
  bool has(std::string_view key) const;
  // The value under `key` unread; nullopt when absent.
  std::optional<Node> node(std::string_view key) const;

  // Checks that every key in `keys` is present, in that order; throws
  // "missing field `k`" for the first absent one.
  void require(std::initializer_list<std::string_view> keys) const;

 private:
  struct Member {
    std::size_t begin, end;              // the value's place in the text
    std::size_t twice_at;                // where the key occurs again, or npos
    mutable std::optional<Value> value;  // read on first use
  };
  const Value* find(std::string_view key) const;
  const Member* member(std::string_view key) const;  // throws for a key twice

  Node node_;
  std::unordered_map<std::string, Member> members_;  // text nodes only
};

}  // namespace json
