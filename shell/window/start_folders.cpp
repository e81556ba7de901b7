/*
 * Picks where a file chooser opens: a purpose string built from the request keys an in-memory map
 * of last-used folders, and a remembered folder that is gone falls back to the pictures folder,
 * then home, then "/".
 */
#include "shell/window/start_folders.h"

#include <filesystem>

#include <glib.h>

#include "shell/window/main_thread.h"

namespace shell {

namespace {

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

std::string chooser_purpose(bool save, bool directory, bool multiple, const json::Value& options) {
  // All saves share one purpose, whatever their options.
  if (save) return "save";
  json::Value key = json::Value::object();
  key["directory"] = directory;
  key["multiple"] = multiple;
  if (auto t = options.find("title"); t != options.end()) key["title"] = *t;
  if (auto f = options.find("filters"); f != options.end()) key["filters"] = *f;
  return json::to_compact(key);
}

std::string pictures_or_home() {
  if (const gchar* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); pictures && is_folder(pictures))
    return pictures;
  const gchar* home = g_get_home_dir();
  return home ? home : "/";
}

std::string StartFolders::start(const std::string& purpose) const {
  assert_main_thread();
  if (auto it = last_.find(purpose); it != last_.end() && is_folder(it->second)) return it->second;
  return pictures_or_home();
}

void StartFolders::remember(const std::string& purpose, const std::string& folder) {
  assert_main_thread();
  // An empty folder is not recorded, so the previous choice for the purpose stays.
  if (!folder.empty()) last_[purpose] = folder;
}

}  // namespace shell
