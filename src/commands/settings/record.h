#pragma once
// The settings record and its JSON forms: the answer to the page and the
// value kept in the settings store.
#include <optional>
#include <string>

#include "json/json.h"

namespace trevallion::settings {

inline constexpr const char* kStoreFile = ".trevallion.dat";
inline constexpr const char* kSettingsKey = "settings";

struct OwnerConfig {
  std::string name;
  std::string company_name;
  std::string address;
  std::string email;
  std::string logo_path;
  std::string watermark_path;
  bool operator==(const OwnerConfig&) const = default;
};

// Default-constructed: the default record.
struct AppSettings {
  std::optional<std::string> api_key;
  std::optional<OwnerConfig> owner;
  std::optional<std::string> data_folder;
  std::optional<std::string> local_root_folder;
  bool initialized = false;
  std::optional<std::string> server_endpoint;
  bool operator==(const AppSettings&) const = default;
};

// Strict reading of the record's own keys; others are skipped whatever they
// hold. Throws json::Error with the reader's description.
AppSettings settings_from_json(const json::Node& v);

// Every key in table order; compact text of this is the answer to the page.
json::Value to_json(const AppSettings& s);

// The stored form: `apiKey` null, keys (and those of `owner`) in byte order.
json::Value to_stored_json(const AppSettings& s);

}  // namespace trevallion::settings
