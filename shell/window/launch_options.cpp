/*
 * Reads the environment variables the shell names into the launch options; an empty name and an
 * unset variable both read as "".
 */
#include "shell/window/launch_options.h"

#include <glib.h>

namespace shell {

namespace {

std::string variable(const std::string& name) {
  if (name.empty()) return "";
  const gchar* value = g_getenv(name.c_str());
  return value ? value : "";
}

}  // namespace

void read_environment(LaunchOptions& options, const ShellNames& names) {
  options.dev_url = variable(names.dev_url_variable);
  // The dialog script is read only when automation is on and stays empty otherwise.
  options.dialog_script = options.automation ? variable(names.dialog_script_variable) : "";
}

}  // namespace shell
