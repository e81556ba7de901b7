/*
 * Builds one configured top-level window. It applies the configuration's title, size, flags and
 * icon to a GTK application window, then creates a web view over the shared web context with the
 * page script and settings. It puts the view in the window, starts loading the URL, and maximises,
 * fullscreens and shows the window as configured.
 */
#include "shell/window/windows.h"

#include "shell/window/main_thread.h"

namespace shell {

namespace {

void apply_window_config(GtkWindow* win, const WindowConfig& config, const Icon& icon) {
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // Minimum hints are set only when either minimum is given; the one left out is 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The icon is used only when its byte count is exactly width × height × 4, e.g. a 16×16 icon
  // needs 1024 bytes; any other size leaves the window without this icon.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
  }
}

WebKitWebView* new_web_view(const WebViewSetup& setup) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  // The script goes into the top frame only, before the document's own scripts run.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(setup.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  if (setup.developer_extras) webkit_settings_set_enable_developer_extras(settings, TRUE);

  // The g_autoptr locals drop their references when this returns; the view keeps its own.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.web_context, "user-content-manager",
                                      content, "settings", settings, "is-controlled-by-automation",
                                      static_cast<gboolean>(setup.automation), nullptr));
}

}  // namespace

ShellWindow create_window(GtkApplication* app, const WindowConfig& config, const Icon& icon, const WebViewSetup& setup,
                          const std::string& url) {
  assert_main_thread();
  GtkWidget* win = gtk_application_window_new(app);
  apply_window_config(GTK_WINDOW(win), config, icon);

  WebKitWebView* view = new_web_view(setup);
  // A minimum given for only one side leaves the other at -1, unset.
  if (config.min_width || config.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width.value_or(-1), config.min_height.value_or(-1));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // window.close() and a WebDriver session's end close the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), win);

  // Loading starts before the window is shown, and a hidden window still loads.
  webkit_web_view_load_uri(view, url.c_str());
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  if (config.visible) {
    gtk_widget_show_all(win);
    if (config.focus) gtk_window_present(GTK_WINDOW(win));
  }
  return ShellWindow{config.label, win, view};
}

}  // namespace shell
