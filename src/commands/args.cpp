#include "src/commands/args.h"

namespace trevallion::commands {

Args::Args(std::string command, const json::Value& arguments) : command_(std::move(command)), arguments_(arguments) {}

void Args::fail(std::string_view key, std::string_view description) const {
  throw CommandError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(description));
}

const json::Value& Args::lookup(std::string_view key) const {
  if (arguments_.is_object()) {
    auto it = arguments_.find(key);
    if (it != arguments_.end()) return *it;
  }
  fail(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::text(std::string_view key) const {
  const json::Value& v = lookup(key);
  if (!v.is_string()) fail(key, "invalid type: " + json::describe(v) + ", expected a string");
  return v.get<std::string>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
  const json::Value& v = lookup(key);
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
