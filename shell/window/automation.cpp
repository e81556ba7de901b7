/*
 * Lets WebKit's WebDriver automation drive the shell. When a session starts, it is named after the
 * shell's identity, and every web view it asks for is the main window's.
 */
#include "shell/window/automation.h"

#include <cstdio>

#include "shell/window/window_shell.h"

namespace shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  assert_main_thread();
  // Every session gets the same existing view; no new view is created.
  return static_cast<WindowShell*>(data)->main_web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  assert_main_thread();
  auto* shell = static_cast<WindowShell*>(data);
  const Identity& id = shell->context().identity;
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, id.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Missing or unparsable parts stay zero, so "2.1" reports 2.1.0 and "beta" reports 0.0.0.
  std::sscanf(id.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), shell);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WindowShell& shell) {
  assert_main_thread();
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The handler keeps the shell's address, and nothing here disconnects it.
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace shell
