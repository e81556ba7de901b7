/*
 * Finds where galleries live and which folder holds a given one. The root comes from the
 * "settings" value of the app's key-value store. find_gallery_folder then scans that root and
 * reads each subfolder's record until one carries the key. Every failure becomes a CommandError
 * carrying the text that is answered.
 */
#include "src/commands/gallery/lookup.h"

#include "base/unique_fd.h"
#include "src/commands/args.h"
#include "src/commands/gallery/folder_scan.h"
#include "src/commands/gallery/records.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;
using commands::CommandError;

std::optional<json::Value> stored_settings(shell::AppHandle& app) {
  std::shared_ptr<shell::KeyValueStore> store;
  try {
    store = app.open_store(".trevallion.dat");
  } catch (const std::exception& e) {
    throw CommandError("Failed to access store: " + base::error_text(e));
  }
  return store->get("settings");
}

std::string get_local_root_folder(shell::AppHandle& app) {
  const std::optional<json::Value> settings = stored_settings(app);
  if (!settings || !settings->is_object()) throw CommandError("Settings not found");
  auto it = settings->find("localRootFolder");
  // A localRootFolder of the wrong type, such as a number, is reported as settings not found. An
  // absent, null or empty value is reported as not configured.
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
  FolderScan scan(root);
  if (scan.open_error()) throw CommandError("Failed to read galleries folder: " + base::errno_text(scan.open_error()));
  while (scan.next()) {
    // Unlike get_galleries, this also searches dot-named folders. The first match in listing order
    // wins, even when a later folder carries the same key.
    if (!scan.is_directory()) continue;
    const std::optional<Gallery> g = read_gallery_record_if_present_at(scan.fd(), std::string(scan.name()));
    if (g && (g->id == key || g->gallery_id == key)) return scan.path();
  }
  if (scan.read_error()) throw CommandError("Failed to read directory entry: " + base::errno_text(scan.read_error()));
  throw CommandError("Gallery not found: " + std::string(key));
}

}  // namespace trevallion::gallery
