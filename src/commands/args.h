#pragma once
// Argument decoding shared by every command body, and the body failure type.
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "shell/app_handle.h"

namespace trevallion::commands {

// A body's failure; text() is the exact error text answered to the page.
struct CommandError : base::TextError {
  using base::TextError::TextError;
};

// The named arguments of one call, read key by key: each argument's value is
// read by the strict rules when its key is taken, so a fault in a key that the
// command does not use never fails the call. Each getter throws CommandError
// with "invalid args `{key}` for command `{command}`: {description}".
class Args {
 public:
  // Throws CommandError "invalid args for command {command}: {description}"
  // when the arguments are not one JSON object.
  Args(std::string command, json::Document arguments);

  std::string text(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;

  // Decodes the value under `key` with `decode(const json::Node&)`, which
  // throws json::Error for a value that does not fit.
  template <class Decode>
  auto record(std::string_view key, Decode&& decode) const -> decltype(decode(std::declval<const json::Node&>())) {
    const json::Node v = lookup(key);
    try {
      return decode(v);
    } catch (const json::Error& e) {
      fail(key, e.text());
    }
  }

  const std::string& command() const { return command_; }

 private:
  json::Node lookup(std::string_view key) const;  // throws the missing-key text
  json::Value read(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, std::string_view description) const;

  std::string command_;
  json::Document document_;
  std::optional<json::Fields> fields_;
};

// A command body: decodes its arguments in table order, does its work and
// returns its result as compact JSON text. Throws CommandError on failure.
using Body = std::string (*)(shell::AppHandle& app, const Args& args);

}  // namespace trevallion::commands
