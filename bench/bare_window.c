/* The floor for start-up: a bare GTK 3 + WebKitGTK window of the program's
 * size showing a static page, which ends the process as soon as the page has
 * finished loading. Measured from outside (hyperfine) by bench/figures.sh.
 *
 *   bare_window [--stay]     (--stay keeps the window open)
 */
#include <gtk/gtk.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body><h1>Static page</h1><p>Nothing but text.</p></body></html>";

static gboolean stay = FALSE;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED && !stay) _exit(0);
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--stay") == 0) stay = TRUE;
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("bare_window: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
