#pragma once
// The two steps at the start of every gallery command: the root folder from
// the stored settings, and the folder of the gallery that carries a key.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"

namespace trevallion::gallery {

// The value under "settings" in the settings store, none when absent. Throws
// commands::CommandError with "Failed to access store: {}".
std::optional<json::Value> stored_settings(shell::AppHandle& app);

// `localRootFolder` of the stored settings, exactly as stored. Reads only that
// key; other keys are ignored. Throws commands::CommandError with
// "Failed to access store: {}", "Settings not found" or
// "Local root folder not configured. Please set it in Settings."
std::string get_local_root_folder(shell::AppHandle& app);

// Scans the root in listing order for the first folder whose record carries
// `key` as `id` or else as `galleryId`; answers the root joined with that
// entry's name. Throws commands::CommandError with "Failed to read galleries
// folder: {}", "Failed to read directory entry: {}", the record-reading
// texts, or "Gallery not found: {}".
std::filesystem::path find_gallery_folder(const std::filesystem::path& root, std::string_view key);

// An entry named `name` is reachable in `folder`, links followed; any failed
// test counts as absent.
bool has_entry(const std::filesystem::path& folder, const char* name);

}  // namespace trevallion::gallery
