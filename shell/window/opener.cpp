// The link opener: addresses of the allowed kinds in the desktop's default
// application, and a file shown in its folder.
#include <filesystem>

#include <gio/gio.h>

#include "shell/platform/file_scope.h"
#include "shell/window/bridge.h"
#include "shell/window/window_shell.h"

namespace shell {

namespace {

// Opens the parent folder of `path` in the desktop's default application for its file: address; a
// folder that cannot become an address opens nothing and reports nothing.
void open_folder_of(const std::filesystem::path& path) {
  g_autofree gchar* uri = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
  if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
}

// Runs opener calls in two steps: check refuses a call before handle runs it, and handle takes
// `url` and `path` as present because check has already required them.
class OpenerService final : public Service {
 public:
  std::string_view name() const override { return "opener"; }

  // reveal_item_in_dir is refused when `path` is missing or the file service's scope does not
  // allow it. open_url must match no deny pattern and at least one allow pattern of the opener
  // scope. Any other operation passes here and is refused in handle.
  std::optional<std::string> check(WindowShell& rt, const ServiceCall& call) override {
    if (call.operation == "reveal_item_in_dir") {
      // The file service's scope: no answer about files outside it.
      auto text = text_arg(call.arguments, "path");
      if (!text) return json::missing_argument("path", "reveal_item_in_dir");
      if (!rt.scope().allows(std::filesystem::path(*text))) return forbidden_path(*text);
      return std::nullopt;
    }
    if (call.operation != "open_url") return std::nullopt;
    auto url = text_arg(call.arguments, "url");
    if (!url) return json::missing_argument("url", "open_url");
    const Scope& scope = rt.context().permissions.opener_scope;
    for (const auto& deny : scope.deny)
      if (glob_match(deny, *url)) return "Not allowed to open url " + *url;
    for (const auto& allow : scope.allow)
      if (glob_match(allow, *url)) return std::nullopt;
    return "Not allowed to open url " + *url;
  }

  void handle(WindowShell&, ServiceCall call) override {
    if (call.operation == "open_url") {
      const std::string url = *text_arg(call.arguments, "url");
      g_autoptr(GError) error = nullptr;
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return call.fail("Failed to open url " + url + ": " + error->message);
      return call.ok(nullptr);
    }
    if (call.operation == "reveal_item_in_dir") {
      const std::string text = *text_arg(call.arguments, "path");
      std::filesystem::path path(text);
      std::error_code ec;
      // An error from exists counts as a missing path, and so does a path that cannot be turned
      // into a file: address.
      if (!std::filesystem::exists(path, ec)) return call.fail("path does not exist: " + text);
      g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      if (!uri) return call.fail("path does not exist: " + text);
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&items, "s", uri);
      // The file manager's ShowItems selects the file; without one, open its folder.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      // With no session bus the builder is cleared to free the array it holds, and the folder is
      // opened instead, so the call still answers ok.
      if (!bus) {
        g_variant_builder_clear(&items);
        open_folder_of(path);
        return call.ok(nullptr);
      }
      // The heap copy of the path belongs to the reply callback, which frees it through unique_ptr
      // and releases the bus reference that g_bus_get_sync returned.
      auto* target = new std::filesystem::path(path);
      // The call is answered ok at once, before the file manager replies; a failed or timed-out
      // reply (5000 ms) falls back to opening the folder.
      g_dbus_connection_call(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> p(static_cast<std::filesystem::path*>(data));
            g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) open_folder_of(*p);
            g_object_unref(source);
          },
          target);
      return call.ok(nullptr);
    }
    // Any operation other than the two above is answered as unsupported.
    call.fail(unsupported(call.name));
  }
};

}  // namespace

std::unique_ptr<Service> opener_service() { return std::make_unique<OpenerService>(); }

}  // namespace shell
