#include "shell/platform/app_dirs.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <glib.h>

namespace shell {

namespace {

// GLib caches its answer for the life of the process, so an absolute value of
// the variable is read first. A relative one is ignored as XDG asks, also when
// GLib hands it back: then the folder under the home folder is used.
std::filesystem::path resolve(const char* variable, const gchar* (*glib_dir)(), const char* under_home,
                              std::string_view identifier, std::string_view what) {
  if (identifier.empty()) throw std::runtime_error("the application identifier is empty");
  std::filesystem::path base;
  if (const char* env = std::getenv(variable); env && *env == '/') {
    base = env;
  } else if (const gchar* dir = glib_dir(); dir && *dir == '/') {
    base = dir;
  } else if (const gchar* home = g_get_home_dir(); home && *home == '/') {
    base = std::filesystem::path(home) / under_home;
  } else {
    throw std::runtime_error("could not resolve the user " + std::string(what) + " folder");
  }
  return base / std::string(identifier);
}

}  // namespace

std::filesystem::path app_config_dir(std::string_view identifier) {
  return resolve("XDG_CONFIG_HOME", &g_get_user_config_dir, ".config", identifier, "configuration");
}

std::filesystem::path app_data_dir(std::string_view identifier) {
  return resolve("XDG_DATA_HOME", &g_get_user_data_dir, ".local/share", identifier, "data");
}

}  // namespace shell
