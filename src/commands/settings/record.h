#pragma once
// The settings record and its JSON forms: the answer to the page, the value
// kept in the settings store, and the lenient views of the gallery commands.
#include <optional>
#include <string>

#include "shell/json.h"
#include "shell/services.h"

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

// Strict reading; throws json::Error with the reader's description.
AppSettings settings_from_json(const json::Value& v);

// Every key in table order; compact text of this is the answer to the page.
json::Value to_json(const AppSettings& s);

// The stored form: `apiKey` null, keys (and those of `owner`) in byte order.
json::Value to_stored_json(const AppSettings& s);

// What the gallery commands read from the stored value, leniently: every key
// optional, absent and null alike, other keys ignored whatever they hold.
// Both throw json::Error when their own key has the wrong type (or the value,
// or `owner` for the watermark, is not an object).
std::optional<std::string> root_folder_view(const json::Value& stored);
std::optional<std::string> watermark_view(const json::Value& stored);

// The value under "settings" in the open settings store, nullopt when there
// is none. Throws commands::CommandError("Failed to access store: {}") when
// the store cannot be opened.
std::optional<json::Value> stored_settings_value(shell::AppHandle& app);

}  // namespace trevallion::settings
