#pragma once
// Errors whose text may hold any byte. what() is a C string and stops at the
// first NUL, so a text that quotes a value from outside ("Gallery not found:
// a\0b") would be cut; text() keeps it whole.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace base {

class TextError : public std::runtime_error {
 public:
  explicit TextError(std::string text)
      : std::runtime_error(text), text_(std::make_shared<const std::string>(std::move(text))) {}
  const std::string& text() const noexcept { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;  // shared: copying an exception must not throw
};

// The whole text of any exception: text() of a TextError, what() of any other.
inline std::string error_text(const std::exception& e) {
  if (const auto* t = dynamic_cast<const TextError*>(&e)) return t->text();
  return e.what();
}

}  // namespace base
