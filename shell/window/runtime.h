#pragma once
// The running window shell: context, services, the window and its web view.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/command_call.h"
#include "shell/services.h"
#include "shell/services/file_scope.h"
#include "shell/window/context.h"
#include "shell/window/service.h"

namespace trevallion::shell {

inline constexpr const char* kScheme = "trevallion";
inline constexpr const char* kOrigin = "trevallion://localhost";

using CommandHandler = std::function<bool(const std::shared_ptr<AppHandle>&, CommandCall&)>;

struct LaunchOptions {
  bool automation = false;     // --automation on the command line
  std::string dev_url;         // TREVALLION_DEV_URL: load pages from this server
  std::string dialog_script;   // TREVALLION_DIALOG_SCRIPT, used only with automation
};

// Reads --automation from /proc/self/cmdline and the environment.
LaunchOptions launch_options_from_process();

class Runtime {
 public:
  Runtime(AppContext context, LaunchOptions options, std::vector<std::unique_ptr<Service>> services, CommandHandler handler);
  ~Runtime();

  const AppContext& context() const { return context_; }
  const LaunchOptions& options() const { return options_; }
  const std::shared_ptr<AppHandle>& app() const { return app_; }
  FolderScope& scope() { return *scope_; }

  // Creates the web context and every configured window. Throws std::runtime_error.
  void build();

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::string label_of(WebKitWebView* view) const;  // "" when unknown
  GtkWindow* main_window() const { return window("main"); }

  // Whether `url` is one of the pages the shell serves (or, in development
  // mode, one from the development server).
  bool is_local_page(std::string_view url) const;
  bool is_local_origin(std::string_view origin) const;

  Service* service(std::string_view name) const;
  Service& core() const { return *core_; }
  bool handle_command(CommandCall& call) { return handler_ && handler_(app_, call); }

  std::string start_url() const;
  void window_destroyed(const std::string& label);  // ends the loop after the last window

 private:
  struct Window {
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  void create_window(const WindowConfig& config);

  AppContext context_;
  LaunchOptions options_;
  std::vector<std::unique_ptr<Service>> services_;
  std::unique_ptr<Service> core_;
  CommandHandler handler_;
  std::shared_ptr<FolderScope> scope_;
  std::shared_ptr<AppHandle> app_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<Window> windows_;
  std::string dev_origin_;
};

// Origin ("scheme://host[:port]") of an address; "" when it has none.
std::string origin_of(std::string_view url);

}  // namespace trevallion::shell
