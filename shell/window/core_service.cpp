// The window shell's own areas (application, windows, web views, ...): the
// queries the shell answers itself; every other listed command answers a
// clear error.
#include "shell/window/window_shell.h"

namespace shell {

namespace {

// Answers the "app", "window" and "webview" areas itself; every branch returns on its first
// matching operation.
class CoreService final : public Service {
 public:
  std::string_view name() const override { return "core"; }

  void handle(WindowShell& rt, ServiceCall call) override {
    assert_main_thread();
    const std::string& area = call.service;
    const std::string& op = call.operation;
    const Identity& id = rt.context().identity;
    if (area == "app") {
      if (op == "name") return call.ok(id.product_name);
      if (op == "version") return call.ok(id.version);
      if (op == "identifier") return call.ok(id.identifier);
      if (op == "shell_version") return call.ok(rt.context().package.version);
    }
    if (area == "window" || area == "webview") {
      // window_labels() may be called more than once here, and each call is answered from the
      // current set of windows.
      if (op == "get_all_windows") return call.ok(json::Value(rt.window_labels()));
      // One entry per window label, with that same label given as both "label" and "windowLabel".
      if (op == "get_all_webviews") {
        json::Value all = json::Value::array();
        for (const std::string& label : rt.window_labels()) {
          json::Value one = json::Value::object();
          one["label"] = label;
          one["windowLabel"] = label;
          all.push_back(std::move(one));
        }
        return call.ok(all);
      }
      // The main window is used when no "label" argument is given; an unknown label fails here
      // before the operation is looked at, so even an unsupported operation on a missing window
      // answers "window not found".
      std::string label = rt.main_label();
      if (auto l = text_arg(call.arguments, "label")) label = *l;
      GtkWindow* window = rt.window(label);
      if (!window) return call.fail("window not found: " + label);
      GtkWidget* w = GTK_WIDGET(window);
      // Sizes are answered in device pixels: GTK's logical sizes are multiplied by the integer
      // scale factor, so an 800x600 allocation at scale 2 answers 1600x1200.
      const int scale = gtk_widget_get_scale_factor(w);
      auto size = [&](int width, int height) {
        json::Value s = json::Value::object();
        s["width"] = width * scale;
        s["height"] = height * scale;
        return s;
      };
      // A window without a title yields null from GTK, which is answered as an empty string.
      if (op == "title") return call.ok(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
      if (op == "scale_factor") return call.ok(scale);
      // Both names measure the web view's allocation, not the window's; outer_size below uses the
      // window's own size instead.
      if (op == "inner_size" || op == "webview_size") {
        GtkWidget* view = GTK_WIDGET(rt.web_view(label));
        return call.ok(size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)));
      }
      if (op == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return call.ok(size(width, height));
      }
      if (op == "is_maximized") return call.ok(static_cast<bool>(gtk_window_is_maximized(window)));
      if (op == "is_focused") return call.ok(static_cast<bool>(gtk_window_is_active(window)));
      if (op == "is_visible") return call.ok(static_cast<bool>(gtk_widget_is_visible(w)));
      if (op == "is_resizable") return call.ok(static_cast<bool>(gtk_window_get_resizable(window)));
      if (op == "is_decorated") return call.ok(static_cast<bool>(gtk_window_get_decorated(window)));
      if (op == "is_closable") return call.ok(static_cast<bool>(gtk_window_get_deletable(window)));
    }
    // Reached by an unknown area, and by an unknown operation of a known area whose window was
    // found.
    call.fail(unsupported(call.name));
  }
};

}  // namespace

// Each call makes a fresh instance for the builder to own.
std::unique_ptr<Service> core_service() { return std::make_unique<CoreService>(); }

}  // namespace shell
