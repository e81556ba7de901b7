/*
 * Wraps one command's JSON arguments so bodies can read them key by key. The constructor checks
 * once that the root is an object and keeps a json::Fields view of it in fields_. Each getter then
 * goes through lookup, then read or the caller's decoder, then a type check. fail turns every
 * fault into a CommandError that names the key and the command.
 */
#include "src/commands/args.h"

namespace trevallion::commands {

Args::Args(std::string command, json::Document arguments)
    : command_(std::move(command)), document_(std::move(arguments)) {
  try {
    // document_ is declared and so initialised before fields_, which means this view is built over
    // the stored document and not the moved-from argument.
    fields_.emplace(document_.root(), "a map");
  } catch (const base::TextError& e) {  // json::Error or json::Utf8Error
    throw CommandError(json::invalid_arguments_body(command_, e.text()));
  }
}

void Args::fail(std::string_view key, std::string_view description) const {
  throw CommandError(json::invalid_argument(key, command_, description));
}

json::Node Args::lookup(std::string_view key) const {
  std::optional<json::Node> node;
  try {
    // A key that appears twice makes node() throw, and that is reported against the key. An absent
    // key gives an empty optional instead.
    node = fields_->node(key);
  } catch (const json::Error& e) {  // the key twice
    fail(key, e.text());
  }
  if (!node) throw CommandError(json::missing_argument(key, command_));
  return *node;
}

json::Value Args::read(std::string_view key) const {
  const json::Node node = lookup(key);
  try {
    return node.read();
  } catch (const json::Error& e) {
    fail(key, e.text());
  }
}

std::string Args::text(std::string_view key) const {
  const json::Value v = read(key);
  if (!v.is_string()) fail(key, "invalid type: " + json::describe(v) + ", expected a string");
  return v.get<std::string>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  const json::Value v = read(key);
  if (!v.is_array()) fail(key, "invalid type: " + json::describe(v) + ", expected a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) fail(key, "invalid type: " + json::describe(item) + ", expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace trevallion::commands
