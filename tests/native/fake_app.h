/*
 * Test doubles for the application handle: a key-value store, a credential entry and a file scope
 * kept in memory, each guarded by its own mutex so that commands on several threads can share
 * them. Public flags make saves or writes fail, and public fields let tests look inside. FakeApp
 * creates config and data folders under one temporary directory and hands out one store per name,
 * made on first open by store_factory when it is set and as a MemoryStore otherwise.
 */
#pragma once
// An application handle for tests: temporary folders, an in-memory store and
// credential entry, and a scope that records grants.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/app_handle.h"
#include "tests/temp_dir.h"

namespace trevallion::testing {

class MemoryStore : public shell::KeyValueStore {
 public:
  std::optional<json::Value> get(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string key, json::Value value) override {
    std::lock_guard lock(mu_);
    values_[std::move(key)] = std::move(value);
  }
  void save() override {
    std::lock_guard lock(mu_);
    // A refused save throws before counting, so saves counts only saves that succeeded; values
    // already set stay in memory either way.
    if (fail_save) throw std::runtime_error("save refused");
    ++saves;
  }
  bool fail_save = false;
  int saves = 0;

 private:
  std::mutex mu_;
  std::map<std::string, json::Value> values_;
};

class MemoryCredentials : public shell::CredentialStore {
 public:
  std::optional<std::string> read() override {
    std::lock_guard lock(mu_);
    // unreadable hides the entry from read without clearing it, so it shows again once the flag is
    // reset.
    return unreadable ? std::nullopt : entry;
  }
  void write(const std::string& secret) override {
    std::lock_guard lock(mu_);
    if (fail_write) throw std::runtime_error("credential store locked");
    entry = secret;
  }
  void remove() override {
    std::lock_guard lock(mu_);
    // fail_write makes both write and remove throw, leaving the entry unchanged.
    if (fail_write) throw std::runtime_error("credential store locked");
    entry.reset();
  }
  std::optional<std::string> entry;
  bool unreadable = false;
  bool fail_write = false;

 private:
  std::mutex mu_;
};

class RecordingScope : public shell::FileScope {
 public:
  void grant(const std::filesystem::path& folder, bool recursive) override {
    std::lock_guard lock(mu_);
    grants.insert({folder.string(), recursive});
  }
  // Normalizes the path and takes it relative to each granted folder; a non-empty result that does
  // not start with ".." is allowed. For example, with /a granted, /a/b/../../c normalizes to /c,
  // relative ../c, and is refused, while /a itself gives "." and is allowed. The recursive flag is
  // not consulted, so a grant of either kind covers everything below it.
  bool allows(const std::filesystem::path& path) const override {
    std::lock_guard lock(mu_);
    for (const auto& [folder, recursive] : grants) {
      auto rel = path.lexically_normal().lexically_relative(folder);
      if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
  }
  std::set<std::pair<std::string, bool>> grants;

 private:
  mutable std::mutex mu_;
};

// Folders live under one temporary directory; stores are in memory unless a
// test replaces `store_factory` (for example with the real file-backed store).
class FakeApp : public shell::AppHandle {
 public:
  FakeApp() {
    std::filesystem::create_directories(root.path() / "config");
    std::filesystem::create_directories(root.path() / "data");
  }
  std::shared_ptr<shell::KeyValueStore> open_store(const std::string& name) override {
    std::lock_guard lock(mu_);
    auto& s = stores_[name];
    // Each name gets one shared store for the life of the app, so a later open returns the same
    // object and sees earlier writes; store_factory receives the path data_dir()/name.
    if (!s) s = store_factory ? store_factory(data_dir() / name) : std::make_shared<MemoryStore>();
    return s;
  }
  std::filesystem::path config_dir() override { return root.path() / "config"; }
  std::filesystem::path data_dir() override { return root.path() / "data"; }
  // True only for the label "main" while window_open is set; tests clear it to run with no window.
  bool has_window(std::string_view label) override { return window_open && label == "main"; }
  shell::FileScope& file_scope() override { return scope; }
  shell::CredentialStore& credentials() override { return creds; }

  TempDir root;
  bool window_open = true;
  RecordingScope scope;
  MemoryCredentials creds;
  std::function<std::shared_ptr<shell::KeyValueStore>(const std::filesystem::path&)> store_factory;

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<shell::KeyValueStore>> stores_;
};

}  // namespace trevallion::testing
