#pragma once
// WebDriver automation: WebKitWebDriver starts the program with --automation
// and takes the main window's web view for its session.
#include <webkit2/webkit2.h>

namespace shell {

class WindowShell;

// Allows automation on `context` and answers each session with the main
// window's web view, naming the application by the shell's identity.
void allow_automation(WebKitWebContext* context, WindowShell& shell);

}  // namespace shell
