// Objects read member by member, and the named arguments of a call.
//
// The whole text is checked once against the JSON grammar; a member's value
// is read by the strict rules only when its key is taken. So what the grammar
// allows but the strict reader refuses (a key twice, a number out of range, a
// lone surrogate escape, deep nesting) is the fault of the member that holds
// it, reported under its name, and nothing at all in a member nobody takes.
#include "json/json_lexer.h"

namespace json {

Value Node::read() const {
  if (value_) return *value_;
  return detail::read_value(text_, begin_, end_);
}

bool Node::is_object() const { return value_ ? value_->is_object() : text_[begin_] == '{'; }

bool Node::is_null() const { return value_ ? value_->is_null() : text_[begin_] == 'n'; }

Node lazy_object(std::string_view text) {
  if (!is_utf8(text)) throw Utf8Error("stream did not contain valid UTF-8");
  detail::Lexer lexer(text, 0, text.size());
  lexer.skip_ws();
  // Anything but an object fails with the strict reader's own words.
  if (lexer.at_end() || text[lexer.pos_] != '{') detail::read_document(text, true);
  const std::size_t begin = lexer.pos_;
  lexer.skip_value();
  const std::size_t end = lexer.pos_;
  lexer.skip_ws();
  if (!lexer.at_end()) lexer.fail("trailing characters");
  return Node(text, begin, end);
}

Document Document::from_text(std::string text) {
  Document d;
  if (text.empty()) return d;
  d.value_.reset();
  d.text_ = std::make_shared<const std::string>(std::move(text));
  return d;
}

Node Document::root() const {
  if (text_) return lazy_object(*text_);
  if (!value_->is_object()) throw Error("invalid type: " + describe(*value_) + ", expected a map");
  return Node(*value_);
}

std::string invalid_argument(std::string_view key, std::string_view command, std::string_view description) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += description;
  return out;
}

std::string missing_argument(std::string_view key, std::string_view command) {
  std::string description = "command ";
  description += command;
  description += " missing required key ";
  description += key;
  return invalid_argument(key, command, description);
}

std::string invalid_arguments_body(std::string_view command, std::string_view description) {
  std::string out = "invalid args for command ";
  out += command;
  out += ": ";
  out += description;
  return out;
}

}  // namespace json
