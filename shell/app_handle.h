#pragma once
// Service interfaces that command bodies reach through the application handle.
// Concrete implementations live in shell/platform/; tests may supply their own.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace shell {

// One open key-value store file; operations are serialised by the store.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<json::Value> get(std::string_view key) = 0;  // a copy
  virtual void set(std::string key, json::Value value) = 0;          // write scheduled 100 ms later
  virtual void save() = 0;  // writes now; throws std::runtime_error with the service's text
};

// The single credential entry that holds the account key.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> read() = 0;      // nullopt: no entry, or the store cannot be read
  virtual void write(const std::string& secret) = 0;  // throws std::runtime_error
  virtual void remove() = 0;                          // throws std::runtime_error
  // Like read(), but tells a failed lookup (outer nullopt) from "no entry"
  // (inner nullopt). Stores whose reads cannot fail keep this default.
  virtual std::optional<std::optional<std::string>> lookup() { return read(); }
};

// Folders the page's file service may reach, widened at run time.
class FileScope {
 public:
  virtual ~FileScope() = default;
  // Idempotent; throws std::runtime_error with the reason when the folder is refused.
  virtual void grant(const std::filesystem::path& folder, bool recursive) = 0;
  virtual bool allows(const std::filesystem::path& path) const = 0;
};

// What a command body receives: the platform services and the folders.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Opens the store file `name` in the data folder, or returns the already open one.
  // Throws std::runtime_error when the folder cannot be resolved.
  virtual std::shared_ptr<KeyValueStore> open_store(const std::string& name) = 0;
  // Per-user folders derived from the application identifier; throw when unresolvable.
  virtual std::filesystem::path config_dir() = 0;
  virtual std::filesystem::path data_dir() = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual FileScope& file_scope() = 0;
  virtual CredentialStore& credentials() = 0;
};

}  // namespace shell
