#pragma once
// One top-level window with its web view, made from its configuration.
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/window/app_context.h"

namespace shell {

struct WebViewSetup {
  WebKitWebContext* web_context = nullptr;
  std::string page_script;        // added to every page at document start
  bool developer_extras = false;  // the inspector, for development-server runs
  bool automation = false;        // the view is driven by WebDriver
};

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK; nullptr once destroyed
  WebKitWebView* view = nullptr;
  unsigned page = 1;             // counts the web processes the view has had
  gint64 process_ended_at = 0;   // monotonic time of the last one's end; 0: none
  GtkWidget* stopped = nullptr;  // the message shown when it ended again soon
};

// Creates the window of `config` for `app`, loads `url` and shows it as
// configured. Main thread only.
ShellWindow create_window(GtkApplication* app, const WindowConfig& config, const Icon& icon, const WebViewSetup& setup,
                          const std::string& url);

}  // namespace shell
