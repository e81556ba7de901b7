/*
 * Converts the settings record to and from JSON. Reading goes through json::Fields, which checks
 * each key's type as it reads it and then requires the keys that must be present. Writing builds
 * one object for the page, which carries the API key, and another for the store, where the key is
 * always null: save_settings keeps it in the credential entry and get_settings puts it back.
 */
#include "src/commands/settings/record.h"

namespace trevallion::settings {

namespace {

// An absent optional text becomes JSON null rather than a missing key, so both written forms carry
// every key.
json::Value text_or_null(const std::optional<std::string>& t) { return t ? json::Value(*t) : json::Value(nullptr); }

// A value of the wrong type is reported before a missing key, as a reader
// going through the object would find them.
std::string text_if_present(const json::Fields& f, std::string_view key) {
  // An absent key gives an empty string here; the require call made afterwards is what reports it
  // missing.
  return f.has(key) ? f.text(key) : std::string();
}

OwnerConfig owner_from_json(const json::Fields& f) {
  OwnerConfig o{text_if_present(f, "name"),  text_if_present(f, "companyName"), text_if_present(f, "address"),
                text_if_present(f, "email"), text_if_present(f, "logoPath"),    text_if_present(f, "watermarkPath")};
  f.require({"name", "companyName", "address", "email", "logoPath", "watermarkPath"});
  return o;
}

}  // namespace

AppSettings settings_from_json(const json::Node& v) {
  json::Fields f(v, "struct AppSettings");
  AppSettings s;
  s.api_key = f.optional_text("apiKey");
  if (const auto owner = f.optional_fields("owner", "struct OwnerConfig")) s.owner = owner_from_json(*owner);
  s.data_folder = f.optional_text("dataFolder");
  s.local_root_folder = f.optional_text("localRootFolder");
  // initialized stays false when absent, but the require below then rejects the record; the other
  // record keys are read as optional.
  if (f.has("initialized")) s.initialized = f.boolean("initialized");
  s.server_endpoint = f.optional_text("serverEndpoint");
  f.require({"initialized"});
  return s;
}

// Unlike to_stored_json, this form carries api_key, which get_settings fills from the credential
// entry.
json::Value to_json(const AppSettings& s) {
  json::Value out = json::Value::object();
  out["apiKey"] = text_or_null(s.api_key);
  if (s.owner) {
    json::Value owner = json::Value::object();
    owner["name"] = s.owner->name;
    owner["companyName"] = s.owner->company_name;
    owner["address"] = s.owner->address;
    owner["email"] = s.owner->email;
    owner["logoPath"] = s.owner->logo_path;
    owner["watermarkPath"] = s.owner->watermark_path;
    out["owner"] = std::move(owner);
  } else {
    out["owner"] = nullptr;
  }
  out["dataFolder"] = text_or_null(s.data_folder);
  out["localRootFolder"] = text_or_null(s.local_root_folder);
  out["initialized"] = s.initialized;
  out["serverEndpoint"] = text_or_null(s.server_endpoint);
  return out;
}

json::Value to_stored_json(const AppSettings& s) {
  json::Value out = json::Value::object();
  out["apiKey"] = nullptr;
  out["dataFolder"] = text_or_null(s.data_folder);
  out["initialized"] = s.initialized;
  out["localRootFolder"] = text_or_null(s.local_root_folder);
  if (s.owner) {
    json::Value owner = json::Value::object();
    owner["address"] = s.owner->address;
    owner["companyName"] = s.owner->company_name;
    owner["email"] = s.owner->email;
    owner["logoPath"] = s.owner->logo_path;
    owner["name"] = s.owner->name;
    owner["watermarkPath"] = s.owner->watermark_path;
    out["owner"] = std::move(owner);
  } else {
    out["owner"] = nullptr;
  }
  out["serverEndpoint"] = text_or_null(s.server_endpoint);
  return out;
}

}  // namespace trevallion::settings
