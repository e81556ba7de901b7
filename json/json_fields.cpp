// Typed access to the fields of one object.
#include <limits>

#include "json/json_lexer.h"

namespace json {

namespace {

// Throws the Error that names an absent key in backquotes; the required accessors and require all
// report through it.
[[noreturn]] void missing(std::string_view key) { throw Error("missing field `" + std::string(key) + "`"); }

// Pairs what the value is with what was wanted, for example "invalid type: integer `5`, expected a
// string", using describe for the first half.
[[noreturn]] void wrong_type(const Value& v, std::string_view expected) {
  throw Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

// Works in one of two modes. If the node wraps an already built Value, it only checks that the
// Value is an object and leaves members_ empty, so every lookup goes to that Value. If the node is
// raw text, it scans the object once and records each member's value span by key, without building
// any value.
Fields::Fields(const Node& node, std::string_view expected_what) : node_(node) {
  if (node.value_) {
    if (!node.value_->is_object()) wrong_type(*node.value_, expected_what);
    return;
  }
  // For text that is not an object, read() builds the value through the strict reader so that the
  // error can describe what was found instead.
  if (!node.is_object()) wrong_type(node.read(), expected_what);
  // The members of the object; the text has passed the grammar check.
  detail::Lexer lexer(node.text_, node.begin_ + 1, node.end_);
  lexer.skip_ws();
  if (lexer.s_[lexer.pos_] == '}') return;
  for (;;) {
    // Holds the position of the key's opening quote, so that a repeated key is reported where its
    // second appearance starts.
    const std::size_t key_at = lexer.pos_;
    std::string key;
    const bool clean = lexer.member_key(&key);
    const std::size_t begin = lexer.pos_;
    // Checks the grammar only, so a number out of range inside this member is not noticed until
    // the member is read.
    lexer.skip_value();
    // A key with a lone surrogate escape can be no record's key.
    if (clean) {
      // try_emplace keeps the span of the first appearance; the value stays nullopt until find
      // reads it.
      auto [it, added] =
          members_.try_emplace(std::move(key), Member{begin, lexer.pos_, std::string::npos, std::nullopt});
      // Only the first repeat is recorded. The duplicate error is raised in member(), so a
      // repeated key that is never looked up never fails.
      if (!added && it->second.twice_at == std::string::npos) it->second.twice_at = key_at;
    }
    lexer.skip_ws();
    if (lexer.s_[lexer.pos_] == '}') return;
    // The grammar has already passed, so the only byte that can stand here is the comma.
    ++lexer.pos_;  // ','
    lexer.skip_ws();
  }
}

const Fields::Member* Fields::member(std::string_view key) const {
  auto it = members_.find(std::string(key));
  if (it == members_.end()) return nullptr;
  if (it->second.twice_at != std::string::npos)
    detail::fail_at(node_.text_, it->second.twice_at, "duplicate field `" + it->first + "`");
  return &it->second;
}

// For text, reads the member's span with the strict reader on the first call and caches the result
// in the member, so later calls return the same pointer without reading again.
const Value* Fields::find(std::string_view key) const {
  if (node_.value_) {
    auto it = node_.value_->find(key);
    return it == node_.value_->end() ? nullptr : &*it;
  }
  const Member* m = member(key);
  if (!m) return nullptr;
  // Can throw for values that the grammar accepts but the strict reader refuses, such as a lone
  // surrogate escape or nesting deeper than the limit.
  if (!m->value) m->value = detail::read_value(node_.text_, m->begin, m->end);
  return &*m->value;
}

// Returns a Node over the member's span without reading it, so a nested object can itself be
// scanned lazily through optional_fields.
std::optional<Node> Fields::node(std::string_view key) const {
  if (node_.value_) {
    const Value* v = find(key);
    return v ? std::optional<Node>(Node(*v)) : std::nullopt;
  }
  const Member* m = member(key);
  return m ? std::optional<Node>(Node(node_.text_, m->begin, m->end)) : std::nullopt;
}

bool Fields::has(std::string_view key) const {
  if (node_.value_) return node_.value_->contains(key);
  // Checks members_ directly instead of going through member(), so a repeated key counts as
  // present without raising the duplicate error, and a key that is not clean is absent.
  return members_.contains(std::string(key));
}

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
  // An explicit null counts as absent here. In text(), a null is a type error instead.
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

// Only a missing key yields when_missing; an explicit null fails as the wrong type.
bool Fields::boolean_or(std::string_view key, bool when_missing) const {
  const Value* v = find(key);
  if (!v) return when_missing;
  if (!v->is_boolean()) wrong_type(*v, "a boolean");
  return v->get<bool>();
}

// Refuses floats, even 3.0. For example, 2147483648 is read as an int64, fails the check i > hi,
// and throws "invalid value: integer `2147483648`, expected i32".
std::int32_t Fields::int32(std::string_view key) const {
  const Value* v = find(key);
  if (!v) missing(key);
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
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
  // wrong_type does not return, so floats and non-numbers end here without a return statement.
  wrong_type(*v, "i32");
}

std::optional<double> Fields::optional_number(std::string_view key) const {
  const Value* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  // Accepts every number kind; integers are converted to double.
  if (!v->is_number()) wrong_type(*v, "f64");
  return v->get<double>();
}

std::vector<std::string> Fields::text_list_or_empty(std::string_view key) const {
  const Value* v = find(key);
  // Only absence gives an empty list; a null fails as "a sequence", and the first item that is not
  // a string aborts the whole list.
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
  if (!v || v->is_null()) return nullptr;
  if (!v->is_object()) wrong_type(*v, expected_what);
  return v;
}

std::optional<Fields> Fields::optional_fields(std::string_view key, std::string_view expected_what) const {
  const std::optional<Node> n = node(key);
  // For text, is_null looks only at the first byte of the span, and the nested object is scanned
  // in the same lazy way.
  if (!n || n->is_null()) return std::nullopt;
  return Fields(*n, expected_what);
}

}  // namespace json
