#pragma once
// The running window shell: the context, the services, the application handle
// and, while the GTK application runs, the web context and the windows.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/command_call.h"
#include "shell/platform/file_scope.h"
#include "shell/window/app_context.h"
#include "shell/window/desktop_app.h"
#include "shell/window/launch_options.h"
#include "shell/window/origins.h"
#include "shell/window/service.h"
#include "shell/window/windows.h"

namespace shell {

using CommandHandler = std::function<bool(const std::shared_ptr<AppHandle>&, CommandCall&)>;

class WindowShell {
 public:
  WindowShell(AppContext context, std::vector<std::unique_ptr<Service>> services, CommandHandler handler,
              std::unique_ptr<CredentialStore> credentials);
  ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Runs the GTK application on the calling thread, the process's main thread:
  // parses the command line (--automation), creates the web context and every
  // configured window, and returns the exit status once the last window has
  // closed, with every store write still pending flushed. Throws
  // std::runtime_error when the windows cannot be made.
  int run(int argc, char** argv);

  const AppContext& context() const { return context_; }
  const LaunchOptions& options() const { return options_; }
  const LocalOrigins& origins() const { return *origins_; }
  const std::shared_ptr<AppHandle>& app() const { return app_; }
  FolderScope& scope() { return *scope_; }

  GtkWindow* window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  std::string label_of(WebKitWebView* view) const;  // "" when unknown
  std::vector<std::string> window_labels() const;   // the configured windows, in order
  const std::string& main_label() const;            // the first configured window
  GtkWindow* main_window() const { return window(main_label()); }
  WebKitWebView* main_web_view() const { return web_view(main_label()); }

  // Which web process of `view` serves its page now: an answer made for an
  // earlier one is dropped. 0 for a view the shell does not know.
  unsigned page_of(WebKitWebView* view) const;

  Service* service(std::string_view name) const;
  Service& core() const { return *core_; }
  bool handle_command(CommandCall& call) { return handler_ && handler_(app_, call); }

 private:
  static void on_activate(GtkApplication* application, gpointer self);
  static gint on_local_options(GApplication* application, GVariantDict* options, gpointer self);
  void activate(GtkApplication* application);
  void web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void window_destroyed(const std::string& label);
  std::string url_of(const WindowConfig& config) const;

  AppContext context_;
  LaunchOptions options_;
  std::optional<LocalOrigins> origins_;
  std::vector<std::unique_ptr<Service>> services_;
  std::unique_ptr<Service> core_;
  CommandHandler handler_;
  std::shared_ptr<FolderScope> scope_;
  std::shared_ptr<DesktopApp> app_handle_;
  std::shared_ptr<AppHandle> app_;
  gboolean automation_ = FALSE;  // --automation, set while the command line is parsed
  WebKitWebContext* web_context_ = nullptr;
  std::vector<ShellWindow> windows_;
  std::optional<std::string> failure_;  // why the windows could not be made
};

}  // namespace shell
