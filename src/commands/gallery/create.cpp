// create_gallery: a new folder with its two subfolders and the first record.
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/ids.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/records.h"

namespace trevallion::commands {

namespace fs = std::filesystem;
using namespace trevallion::gallery;

namespace {

// create_directories also makes missing parents and does not treat an already existing folder as
// an error, so only real failures throw, and the message names which subfolder failed.
void make_subfolder(const fs::path& path, const char* what) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) throw CommandError(std::string("Failed to create ") + what + " folder: " + ec.message());
}

}  // namespace

// The request is decoded before anything touches the disk, so a bad request creates no folder.
// Both id and gallery_id take the drawn folder name. The record is written last, after both
// subfolders exist.
std::string create_gallery(shell::AppHandle& app, const Args& args) {
  const CreateGalleryRequest request = args.record("request", request_from_json);
  const fs::path root = get_local_root_folder(app);
  const NewFolder folder = create_gallery_folder(root);
  make_subfolder(folder.path / kOriginalsFolder, "originals");
  make_subfolder(folder.path / kThumbnailsFolder, "thumbnails");

  Gallery g;
  g.id = folder.id;
  g.gallery_id = folder.id;
  g.created_at = json::now_rfc3339();
  apply_request(g, request);
  write_gallery_record(folder.path, g);
  return json::to_compact(to_json(g));
}

}  // namespace trevallion::commands
