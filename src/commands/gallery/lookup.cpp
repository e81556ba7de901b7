#include "src/commands/gallery/lookup.h"

#include "src/commands/args.h"
#include "src/commands/gallery/records.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;
using commands::CommandError;

std::string get_local_root_folder(shell::AppHandle& app) {
  std::optional<json::Value> settings;
  try {
    settings = app.open_store(".trevallion.dat")->get("settings");
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to access store: ") + e.what());
  }
  if (!settings || !settings->is_object()) throw CommandError("Settings not found");
  auto it = settings->find("localRootFolder");
  if (it != settings->end() && !it->is_null() && !it->is_string()) throw CommandError("Settings not found");
  if (it == settings->end() || it->is_null() || it->get_ref<const std::string&>().empty()) {
    throw CommandError("Local root folder not configured. Please set it in Settings.");
  }
  return it->get<std::string>();
}

bool has_entry(const fs::path& folder, const char* name) {
  std::error_code ec;
  return fs::exists(folder / name, ec);
}

fs::path find_gallery_folder(const fs::path& root, std::string_view key) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) throw CommandError("Failed to read galleries folder: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path& folder = it->path();
    if (!has_entry(folder, kMetadataFile)) continue;
    Gallery g = read_gallery_record(folder);
    if (g.id == key || g.gallery_id == key) return folder;
  }
  if (ec) throw CommandError("Failed to read directory entry: " + ec.message());
  throw CommandError("Gallery not found: " + std::string(key));
}

}  // namespace trevallion::gallery
