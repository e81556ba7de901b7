#pragma once
// One call from the page to native code, as the bridge hands it over.
#include <functional>
#include <memory>
#include <string>

#include "json/json.h"

namespace shell {

struct CallOrigin {
  std::string window;   // label of the calling window
  std::string webview;  // web-view label
  std::string url;      // address of the calling page
};

// One-shot answer: ok=false carries the failure value. `json_text` is one
// serialised JSON value (for the program's commands a failure is a JSON string).
using Reply = std::function<void(bool ok, std::string json_text)>;

struct CommandCall {
  std::string name;
  // The named arguments: an object built in code, or the request body as
  // received (json::Document::from_text), which the command reads key by key.
  json::Document arguments;
  CallOrigin origin;
  Reply reply;
};

}  // namespace shell
