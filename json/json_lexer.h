#pragma once
// Internal to the JSON layer: the tokens of the grammar, shared by the strict
// reader and the lazy one so that both describe a fault in the same words.
#include <string>
#include <string_view>

#include "json/json.h"

namespace json::detail {

inline constexpr int kMaxDepth = 128;

// "{what} at line L column C" for the byte at `at` of `text` (its last byte at
// the end of the text), both counted from 1.
[[noreturn]] void fail_at(std::string_view text, std::size_t at, const std::string& what);

class Lexer {
 public:
  // Reads `text` up to `end` (exclusive), starting at `begin`; positions in
  // errors count from the start of `text`.
  Lexer(std::string_view text, std::size_t begin, std::size_t end) : s_(text.substr(0, end)), pos_(begin) {}

  [[noreturn]] void fail(const std::string& what) const { detail::fail_at(s_, pos_, what); }
  [[noreturn]] void fail_at(std::size_t at, const std::string& what) const { detail::fail_at(s_, at, what); }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool at_end() const { return pos_ >= s_.size(); }

  void literal(std::string_view word);

  // The string whose opening quote is at pos_, decoded into `out` (may be
  // null: only checked). `strict`: a lone surrogate escape is an error;
  // otherwise it stands as U+FFFD and the result is false ("not clean").
  bool string(std::string* out, bool strict);

  // The number at pos_, by the grammar only.
  struct Number {
    std::size_t start, int_start, int_end;
    bool is_float;
    long long exponent;  // clamped; only its sign and rough size matter
  };
  Number number();

  // The value at pos_ (white space before it skipped), checked by the grammar
  // alone, without recursion and without building it. Leaves pos_ after it.
  void skip_value();

  // Inside an object, at a key: the key, white space, ":" and white space.
  // Decodes the key into `out` when given; answers whether it is clean.
  bool member_key(std::string* out);

  std::string_view s_;
  std::size_t pos_;

 private:
  std::uint32_t hex4();
};

}  // namespace json::detail

namespace json::detail {

// The strict reader over the value at [begin, end) of `text`.
Value read_value(std::string_view text, std::size_t begin, std::size_t end);

// The strict reader over a whole text: one value (an object when
// `object_only`), then only white space. The text must be UTF-8 already.
Value read_document(std::string_view text, bool object_only);

}  // namespace json::detail
