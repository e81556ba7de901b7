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
  std::map<std::string, std::string> headers;  // lower-case names
  CallOrigin origin;
  std::function<void(bool ok, std::string content_type, std::string body)> respond;

  void ok(const json::Value& value) const { respond(true, "application/json", json::to_compact(value)); }
  void bytes(std::string raw) const { respond(true, "application/octet-stream", std::move(raw)); }
  void fail(const std::string& text) const { respond(false, "application/json", json::to_compact(json::Value(text))); }
};

// The raw body of a call that takes it as it comes (Service::streams), read
// piece by piece. next() asks for the next piece and `got` receives it (from
// the bridge's reader on the main thread): the bytes (empty at the end of the
// body), or the reason the body cannot be read (it failed, it passed the
// limit), with which the call has already been answered. A piece stays valid until next() is called again
// or the reader is dropped. One read at a time; the reader may be called,
// held and dropped on any thread.
class BodyReader {
 public:
  using Got = std::function<void(std::string_view piece, const std::string* error)>;
  virtual ~BodyReader() = default;
  virtual void next(Got got) = 0;
};

// Whether a request with these headers (lower-case names) carries raw bytes
// as its body, rather than the JSON object of its arguments.
bool raw_body(const std::map<std::string, std::string>& headers);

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
  // Whether a call with a raw body takes it, as it comes, through
  // handle_stream(). Such a call is checked before its body is read; a raw
  // body to any other call is refused unread.
  virtual bool streams(const ServiceCall&) const { return false; }
  // Runs such a call, on the main thread; its body is read through `body`.
  virtual void handle_stream(WindowShell&, ServiceCall call, std::shared_ptr<BodyReader> body);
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
