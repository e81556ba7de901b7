// get_galleries and get_gallery: read the tree, never write it.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/unique_fd.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/folder_scan.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/records.h"

namespace trevallion::commands {

namespace fs = std::filesystem;
using namespace trevallion::gallery;

namespace {

// The count the listing answers for the gallery folder `name` of the root.
std::int32_t listed_picture_count(int root_fd, const std::string& name, std::int32_t stored) {
  // The count is read relative to the root's open folder, with the originals path joined by hand
  // onto the entry name.
  const std::string originals = name + "/" + kOriginalsFolder;
  int err = 0;
  const long count = count_entries_at(root_fd, originals, err);
  // Every entry is counted, not only files. When the folder cannot be opened: ENOENT keeps the
  // stored count, and a non-folder in its place gives 0. For other failures, a path that can still
  // be stat'ed gives 0 and one that cannot keeps the stored count.
  if (count >= 0) return static_cast<std::int32_t>(count);
  if (err == ENOENT) return stored;
  if (err == ENOTDIR) return 0;
  struct stat st {};
  return ::fstatat(root_fd, originals.c_str(), &st, 0) == 0 ? 0 : stored;
}

}  // namespace

// Arguments are ignored. Folders whose names start with '.' are skipped, and so are folders
// without a record. Galleries come in the platform's listing order. Each pictureCount is taken
// from the disk rather than from the stored record.
std::string get_galleries(shell::AppHandle& app, const Args&) {
  const fs::path root = get_local_root_folder(app);
  FolderScan scan(root);
  if (scan.open_error()) throw CommandError("Failed to read galleries folder: " + base::errno_text(scan.open_error()));
  json::Value list = json::Value::array();
  while (scan.next()) {
    if (!scan.is_directory() || scan.name().starts_with('.')) continue;
    const std::string name(scan.name());
    // A record that exists but cannot be read or parsed throws, failing the whole listing rather
    // than skipping that one gallery.
    std::optional<Gallery> g = read_gallery_record_if_present_at(scan.fd(), name);
    if (!g) continue;
    g->picture_count = listed_picture_count(scan.fd(), name, g->picture_count);
    list.push_back(to_json(std::move(*g)));
  }
  // A read error found after the loop discards the galleries already gathered.
  if (scan.read_error()) throw CommandError("Failed to read directory entry: " + base::errno_text(scan.read_error()));
  return json::to_compact(list);
}

// Pictures are not stored in the record. They are rebuilt on each call from the regular files in
// the originals folder, and pictureCount is set to the number built.
std::string get_gallery(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("id");
  const fs::path root = get_local_root_folder(app);
  const fs::path folder = find_gallery_folder(root, key);
  GalleryDetail detail{read_gallery_record(folder), {}};
  const Gallery& g = detail.gallery;

  // If there is no originals entry, the answer has an empty picture list rather than an error.
  if (has_entry(folder, kOriginalsFolder)) {
    FolderScan scan(folder / kOriginalsFolder);
    if (scan.open_error())
      throw CommandError("Failed to read originals folder: " + base::errno_text(scan.open_error()));
    const std::unordered_set<std::string_view> synced(g.synced_pictures.begin(), g.synced_pictures.end());
    // position counts every listed entry, including skipped ones, so ids and reference numbers
    // follow listing order. Example: if a subfolder is listed first, the first file gets
    // gallery_id + "_1" and reference "0002".
    for (std::size_t position = 0; scan.next(); ++position) {
      if (!scan.is_regular_file()) continue;
      const std::string_view name = scan.name();
      // A name that is not UTF-8 cannot be answered as text: it keeps its
      // position but makes no picture.
      if (!json::is_utf8(name)) continue;
      Picture& p = detail.pictures.emplace_back();
      p.id = picture_id(g.gallery_id, position);
      p.reference_number = reference_number(position);
      p.original_file_name = name;
      p.thumbnail_path = std::string(kThumbnailsFolder) + "/" + p.original_file_name;
      p.price = g.default_picture_price;
      // upload_date is the time of this call, not the time the file arrived.
      p.upload_date = json::now_rfc3339();
      // A picture counts as synced when its name appears in the record's syncedPictures. The set's
      // views point into g, which outlives the set.
      p.synced_to_cloud = synced.contains(name);
    }
    if (scan.read_error()) throw CommandError("Failed to read file entry: " + base::errno_text(scan.read_error()));
  }
  detail.gallery.picture_count = static_cast<std::int32_t>(detail.pictures.size());
  return json::to_compact(to_json(std::move(detail)));
}

}  // namespace trevallion::commands
