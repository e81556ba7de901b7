/*
 * Implements the application handle for a real run: the config and data folders are derived from
 * the identifier, store files sit inside the data folder, and the labels of open windows are kept
 * in a set guarded by mu_, so window_opened, window_closed and has_window can run concurrently.
 */
#include "shell/window/desktop_app.h"

#include "shell/platform/app_dirs.h"
#include "shell/platform/kv_store.h"

namespace shell {

DesktopApp::DesktopApp(std::string identifier, std::shared_ptr<FileScope> scope,
                       std::unique_ptr<CredentialStore> credentials)
    : identifier_(std::move(identifier)), scope_(std::move(scope)), credentials_(std::move(credentials)) {}

std::shared_ptr<KeyValueStore> DesktopApp::open_store(const std::string& name) {
  // The store is a file named after `name` directly inside data_dir(), so "settings" opens
  // data_dir()/"settings".
  return open_file_store(data_dir() / name);
}

std::filesystem::path DesktopApp::config_dir() { return app_config_dir(identifier_); }

std::filesystem::path DesktopApp::data_dir() { return app_data_dir(identifier_); }

// windows_ is declared with std::less<>, so this lookup compares the string_view directly without
// building a std::string.
bool DesktopApp::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

void DesktopApp::window_opened(const std::string& label) {
  std::lock_guard lock(mu_);
  // A label opened twice stays a single entry in the set, so one window_closed removes it.
  windows_.insert(label);
}

void DesktopApp::window_closed(const std::string& label) {
  std::lock_guard lock(mu_);
  windows_.erase(label);
}

}  // namespace shell
