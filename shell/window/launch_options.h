#pragma once
// How this run was started: the command line and the environment.
#include <string>

#include "shell/window/app_context.h"

namespace shell {

struct LaunchOptions {
  bool automation = false;    // --automation: WebDriver drives the window
  std::string dev_url;        // load the pages from this development server
  std::string dialog_script;  // scripted dialog answers, used only with automation
};

// Fills the environment's part of `options`, by the variable names of `names`.
void read_environment(LaunchOptions& options, const ShellNames& names);

}  // namespace shell
