// get_galleries and get_gallery: read the tree, never write it.
#include <string_view>
#include <unordered_set>

#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/records.h"

namespace trevallion::commands {

namespace fs = std::filesystem;
using namespace trevallion::gallery;

namespace {

// File names are bytes; only valid UTF-8 names can appear in an answer.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// The count the listing answers for one gallery folder.
std::int32_t listed_picture_count(const fs::path& folder, std::int32_t stored) {
  if (!has_entry(folder, kOriginalsFolder)) return stored;
  std::error_code ec;
  fs::directory_iterator it(folder / kOriginalsFolder, ec);
  if (ec) return 0;
  std::int32_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) ++count;
  return count;
}

}  // namespace

std::string get_galleries(shell::AppHandle& app, const Args&) {
  const fs::path root = get_local_root_folder(app);
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) throw CommandError("Failed to read galleries folder: " + ec.message());
  json::Value list = json::Value::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    const fs::path& folder = it->path();
    if (folder.filename().native().starts_with('.')) continue;
    if (!has_entry(folder, kMetadataFile)) continue;
    Gallery g = read_gallery_record(folder);
    g.picture_count = listed_picture_count(folder, g.picture_count);
    list.push_back(to_json(g));
  }
  if (ec) throw CommandError("Failed to read directory entry: " + ec.message());
  return json::to_compact(list);
}

std::string get_gallery(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("id");
  const fs::path root = get_local_root_folder(app);
  const fs::path folder = find_gallery_folder(root, key);
  GalleryDetail detail{read_gallery_record(folder), {}};
  const Gallery& g = detail.gallery;

  if (has_entry(folder, kOriginalsFolder)) {
    std::error_code ec;
    fs::directory_iterator it(folder / kOriginalsFolder, ec);
    if (ec) throw CommandError("Failed to read originals folder: " + ec.message());
    const std::unordered_set<std::string_view> synced(g.synced_pictures.begin(), g.synced_pictures.end());
    std::size_t position = 0;
    for (; it != fs::directory_iterator(); it.increment(ec), ++position) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      const std::string name = it->path().filename().native();
      // A name that is not UTF-8 cannot be answered as text: it keeps its
      // position but makes no picture.
      if (!is_utf8(name)) continue;
      Picture& p = detail.pictures.emplace_back();
      p.id = picture_id(g.gallery_id, position);
      p.reference_number = reference_number(position);
      p.original_file_name = name;
      p.thumbnail_path = std::string(kThumbnailsFolder) + "/" + name;
      p.price = g.default_picture_price;
      p.upload_date = json::now_rfc3339();
      p.synced_to_cloud = synced.contains(name);
    }
    if (ec) throw CommandError("Failed to read file entry: " + ec.message());
  }
  detail.gallery.picture_count = static_cast<std::int32_t>(detail.pictures.size());
  return json::to_compact(to_json(detail));
}

}  // namespace trevallion::commands
