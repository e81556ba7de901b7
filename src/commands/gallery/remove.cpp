// delete_gallery and delete_picture.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/plain_name.h"
#include "base/unique_fd.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/folder_scan.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/record_store.h"

namespace trevallion::commands {

namespace fs = std::filesystem;
using namespace trevallion::gallery;

namespace {

// Removes the entry at `path` as a file (a link goes as a link) when an entry
// is reachable there, links followed. A folder is not removed: it fails.
void remove_file_if_present(const fs::path& path, const char* what) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  if (::unlink(path.c_str()) != 0) {
    throw CommandError(std::string(what) + ": " + base::errno_text(errno));
  }
}

}  // namespace

std::string delete_gallery(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("id");
  const fs::path folder = find_gallery_folder(get_local_root_folder(app), key);
  RecordLock lock(folder);
  // remove_all removes links as links: a linked gallery folder loses the link
  // only, and links inside are never followed.
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) throw CommandError("Failed to delete gallery folder: " + ec.message());
  return "true";
}

std::string delete_picture(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("galleryId");
  const std::string name = args.text("fileName");
  const fs::path folder = find_gallery_folder(get_local_root_folder(app), key);

  const bool plain = base::is_plain_name(name);
  if (plain) {
    remove_file_if_present(folder / kOriginalsFolder / name, "Failed to delete original file");
    remove_file_if_present(folder / kThumbnailsFolder / name, "Failed to delete thumbnail file");
  }

  if (!has_entry(folder, kMetadataFile)) return "true";
  const std::string thumbnail = std::string(kThumbnailsFolder) + "/" + name;
  try {
    update_gallery_record_if(folder, [&](Gallery& g) {
      bool changed = false;
      auto& list = g.synced_pictures;
      if (auto it = std::find(list.begin(), list.end(), name); it != list.end()) {
        list.erase(it);
        changed = true;
      }
      // The cover goes with its picture, published or not. A name that is not
      // plain removed no file, so it clears only a published cover.
      if (g.thumbnail_url == thumbnail && (changed || plain)) {
        g.thumbnail_url.reset();
        g.thumbnail_picture_id.reset();
        changed = true;
      }
      return changed;
    });
  } catch (const CommandError&) {
    // The files are gone; a record that cannot be read or written is left as it is.
  }
  return "true";
}

}  // namespace trevallion::commands
