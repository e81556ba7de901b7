#pragma once
// A platform service reachable from the page as "plugin:<name>|<operation>".
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "shell/command_call.h"
#include "shell/window/main_thread.h"

namespace shell {

class WindowShell;

// One admitted platform call. `respond` may be called from any thread, once.
struct ServiceCall {
  std::string name;       // "plugin:fs|read_file"
  std::string service;    // "fs"
  std::string operation;  // "read_file"
  json::Value arguments = json::Value::object();
  std::string payload;                         // raw body of a byte call (file writes)
  std::map<std::string, std::string> headers;  // lower-case names
  CallOrigin origin;
  std::function<void(bool ok, std::string content_type, std::string body)> respond;

  void ok(const json::Value& value) const { respond(true, "application/json", json::to_compact(value)); }
  void bytes(std::string raw) const { respond(true, "application/octet-stream", std::move(raw)); }
  void fail(const std::string& text) const { respond(false, "application/json", json::to_compact(json::Value(text))); }
};

// The service and operation of a platform command name ("plugin:fs|read_file"
// gives "fs" and "read_file"; without "|" the operation is empty).
std::pair<std::string, std::string> split_service_name(std::string_view command);

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;  // "fs", "dialog", "store", "opener"
  // Called once when the shell is built, on the main thread.
  virtual void setup(WindowShell&) {}
  // The service's own scope check; an error text refuses the call before it runs.
  virtual std::optional<std::string> check(WindowShell&, const ServiceCall&) { return std::nullopt; }
  // Runs the call; called on the main thread, answers through `call.respond`.
  virtual void handle(WindowShell&, ServiceCall call) = 0;
};

std::unique_ptr<Service> opener_service();
std::unique_ptr<Service> store_service();
std::unique_ptr<Service> dialog_service();
std::unique_ptr<Service> file_service();
std::unique_ptr<Service> core_service();  // app, window, webview queries; always present

// "Command plugin:x|y is not supported by this window shell"
std::string unsupported(std::string_view command);

// The text of a string argument, or nullopt when absent or not a string.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key);

// Whether `object` holds `key` as true (absent, or not a boolean: false).
bool flag_arg(const json::Value& object, std::string_view key);

}  // namespace shell
