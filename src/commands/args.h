#pragma once
// Argument decoding shared by every command body, and the body failure type.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "shell/app_handle.h"

namespace trevallion::commands {

// A body's failure; what() is the exact error text answered to the page.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The named arguments of one call. Each getter throws CommandError with
// "invalid args `{key}` for command `{command}`: {description}".
class Args {
 public:
  Args(std::string command, const json::Value& arguments);

  std::string text(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;

  // Decodes the value under `key` with `decode(const json::Value&)`, which
  // throws json::Error for a value that does not fit.
  template <class Decode>
  auto record(std::string_view key, Decode&& decode) const -> decltype(decode(std::declval<const json::Value&>())) {
    const json::Value& v = lookup(key);
    try {
      return decode(v);
    } catch (const json::Error& e) {
      fail(key, e.what());
    }
  }

  const std::string& command() const { return command_; }

 private:
  const json::Value& lookup(std::string_view key) const;  // throws the missing-key text
  [[noreturn]] void fail(std::string_view key, std::string_view description) const;

  std::string command_;
  const json::Value& arguments_;
};

// A command body: decodes its arguments in table order, does its work and
// returns its result as compact JSON text. Throws CommandError on failure.
using Body = std::string (*)(shell::AppHandle& app, const Args& args);

}  // namespace trevallion::commands
