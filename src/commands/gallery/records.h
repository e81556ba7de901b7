#pragma once
// The gallery record, the picture record, and the requests the page sends,
// with their JSON forms and the load/store steps of metadata.json.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace trevallion::gallery {

struct Gallery {
  std::string id;
  std::string gallery_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> gallery_date;
  bool is_public = false;
  bool has_password = false;
  std::string created_at;
  std::int32_t picture_count = 0;
  std::optional<double> default_picture_price;
  bool synced_to_cloud = false;
  std::optional<std::string> thumbnail_picture_id;
  std::optional<std::string> thumbnail_url;
  bool should_sync = false;
  std::vector<std::string> synced_pictures;
};

struct Picture {
  std::string id;
  std::string reference_number;
  std::string original_file_name;
  std::string thumbnail_path;
  std::optional<double> price;
  std::string upload_date;
  bool synced_to_cloud = false;
};

struct GalleryDetail {
  Gallery gallery;
  std::vector<Picture> pictures;
};

// The seven editable fields, as create_gallery and update_gallery receive them.
struct GalleryRequest {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> gallery_date;
  bool is_public = false;
  bool has_password = false;  // a `password` was sent (its text is never kept)
  bool should_sync = false;
  std::optional<double> default_picture_price;
};
using CreateGalleryRequest = GalleryRequest;
using UpdateGalleryRequest = GalleryRequest;

inline constexpr const char* kMetadataFile = "metadata.json";
inline constexpr const char* kOriginalsFolder = "originals";
inline constexpr const char* kThumbnailsFolder = "thumbnails";

// JSON forms. The readers throw json::Error with the reader's description;
// keys they do not know are skipped, whatever a text node holds under them.
// A record's text is read by parse_gallery_record below, never by json::parse
// first: the strict reader would refuse what the record skips.
json::Value to_json(const Gallery& g);
json::Value to_json(Gallery&& g);  // moves the texts out
json::Value to_json(const Picture& p);
json::Value to_json(const GalleryDetail& d);
json::Value to_json(GalleryDetail&& d);  // moves the texts out
json::Value to_json(const std::vector<Picture>& pictures);
Gallery gallery_from_json(const json::Node& v);
GalleryRequest request_from_json(const json::Node& v);

// Applies the request's fields to a record (name, description, date, flags, price).
void apply_request(Gallery& g, const GalleryRequest& r);

// "{gallery key}_{position}", and the position plus one padded to four digits.
std::string picture_id(const std::string& gallery_id, std::size_t position);
std::string reference_number(std::size_t position);

// The one reader of a record's text, wherever the text comes from: the whole
// text must be one object, its unknown keys are skipped whatever they hold
// (a key twice, 1e999, "\ud800", any depth), a known key twice fails. Throws
// commands::CommandError with "Failed to read metadata: {}" (not UTF-8) or
// "Failed to parse metadata: {}".
Gallery parse_gallery_record(std::string_view text);

// Loads `folder`/metadata.json. Throws commands::CommandError with
// "Failed to read metadata: {}" or "Failed to parse metadata: {}".
Gallery read_gallery_record(const std::filesystem::path& folder);

// The same for the candidate folder `name` of a scan of the open folder
// `dirfd`: nullopt when it holds no reachable entry named metadata.json
// (links followed; a failed test counts as none).
std::optional<Gallery> read_gallery_record_if_present_at(int dirfd, const std::string& name);

// Stores the record as `folder`/metadata.json: the text goes to a temporary
// file in the folder, which is then moved over metadata.json, so readers see
// the old or the new record and a failed write keeps the old one. Throws
// commands::CommandError with "Failed to serialize metadata: {}" or
// "Failed to write metadata: {}". Changes of an existing record go through
// update_gallery_record (record_store.h), which serialises them.
void write_gallery_record(const std::filesystem::path& folder, const Gallery& g);

}  // namespace trevallion::gallery
