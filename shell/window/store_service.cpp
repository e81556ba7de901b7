// The key-value store commands, over the store files of the data folder.
#include "base/plain_name.h"
#include "shell/window/window_shell.h"

namespace shell {

namespace {

class StoreService final : public Service {
 public:
  std::string_view name() const override { return "store"; }

  void handle(WindowShell& rt, ServiceCall call) override {
    const std::string& op = call.operation;
    auto path = text_arg(call.arguments, "path");
    // Every operation, an unknown one included, needs a plain-name path first; a missing or
    // non-plain path fails the call.
    if (!path) return call.fail(json::missing_argument("path", op));
    if (!base::is_plain_name(*path)) return call.fail("invalid store name: " + *path);
    try {
      // The store is opened before the operation is matched; an exception from opening, from the
      // key lookup or from the store answers the call with its message.
      auto store = rt.app()->open_store(*path);
      // Reads "key" only when an operation needs it, throwing so the catch below answers a missing
      // key.
      auto key = [&]() {
        auto k = text_arg(call.arguments, "key");
        if (!k) throw std::runtime_error(json::missing_argument("key", op));
        return *k;
      };
      if (op == "load" || op == "get_store") return call.ok(*path);
      if (op == "get") {
        auto v = store->get(key());
        return call.ok(v ? *v : json::Value(nullptr));
      }
      if (op == "has") return call.ok(store->get(key()).has_value());
      if (op == "set") {
        auto it = call.arguments.find("value");
        std::string k = key();
        // An absent "value" is stored as null, so {"key":"a"} sets "a" to null.
        store->set(k, it == call.arguments.end() ? json::Value(nullptr) : *it);
        return call.ok(nullptr);
      }
      if (op == "save") {
        store->save();
        return call.ok(nullptr);
      }
    } catch (const std::exception& e) {
      return call.fail(e.what());
    }
    call.fail(unsupported(call.name));
  }
};

}  // namespace

std::unique_ptr<Service> store_service() { return std::make_unique<StoreService>(); }

}  // namespace shell
