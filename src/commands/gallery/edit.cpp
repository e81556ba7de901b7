// The record cycles: update_gallery, set_gallery_thumbnail and the two publication marks.
#include <algorithm>

#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/record_store.h"

namespace trevallion::commands {

namespace fs = std::filesystem;
using namespace trevallion::gallery;

namespace {

// Resolves the key by scanning the root, so each command below fails with "Gallery not found"
// before any record is read or written.
fs::path gallery_folder(shell::AppHandle& app, const std::string& key) {
  return find_gallery_folder(get_local_root_folder(app), key);
}

// The thumbnail and sync commands answer this JSON literal, not the changed record.
constexpr const char* kTrue = "true";

}  // namespace

// Both arguments are decoded before the folder lookup, so an argument error is reported ahead of a
// missing gallery. The answer is the record exactly as it was written.
std::string update_gallery(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("id");
  const UpdateGalleryRequest request = args.record("request", request_from_json);
  const Gallery written =
      update_gallery_record(gallery_folder(app, key), [&](Gallery& g) { apply_request(g, request); });
  return json::to_compact(to_json(written));
}

std::string set_gallery_thumbnail(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("galleryId");
  const std::string picture = args.text("pictureId");
  const std::string path = args.text("picturePath");
  // Changing the thumbnail clears synced_to_cloud, so the gallery counts as unpublished until
  // mark_gallery_synced runs again.
  update_gallery_record(gallery_folder(app, key), [&](Gallery& g) {
    g.thumbnail_picture_id = picture;
    g.thumbnail_url = path;
    g.synced_to_cloud = false;
  });
  return kTrue;
}

std::string mark_gallery_synced(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("id");
  update_gallery_record(gallery_folder(app, key), [](Gallery& g) { g.synced_to_cloud = true; });
  return kTrue;
}

std::string mark_picture_synced(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("galleryId");
  const std::string name = args.text("fileName");
  update_gallery_record(gallery_folder(app, key), [&](Gallery& g) {
    auto& list = g.synced_pictures;
    // A name that is already listed is not added a second time, but the record is still rewritten
    // and the call still answers true.
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  });
  return kTrue;
}

}  // namespace trevallion::commands
