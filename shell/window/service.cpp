/*
 * Helpers shared by the services: they tell a raw-byte request body from a JSON one, split a
 * command name into service and operation, refuse streamed calls by default, and read string and
 * boolean arguments without throwing.
 */
#include "shell/window/service.h"

namespace shell {

bool raw_body(const std::map<std::string, std::string>& headers) {
  const auto it = headers.find("content-type");
  return it != headers.end() && it->second.starts_with("application/octet-stream");
}

std::pair<std::string, std::string> split_service_name(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  // The prefix is optional: "fs|read_file" and "plugin:fs|read_file" both give "fs" and
  // "read_file".
  if (command.starts_with(prefix)) command.remove_prefix(prefix.size());
  const std::size_t bar = command.find('|');
  if (bar == std::string_view::npos) return {std::string(command), ""};
  // Only the first bar splits: "a|b|c" gives "a" and "b|c".
  return {std::string(command.substr(0, bar)), std::string(command.substr(bar + 1))};
}

void Service::handle_stream(WindowShell&, ServiceCall call, std::shared_ptr<BodyReader>) {
  call.fail(unsupported(call.name));
}

std::string unsupported(std::string_view command) {
  return "Command " + std::string(command) + " is not supported by this window shell";
}

std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool flag_arg(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace shell
