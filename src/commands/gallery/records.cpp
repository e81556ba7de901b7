#include "src/commands/gallery/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "src/commands/args.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;
using commands::CommandError;

namespace {

json::Value optional_value(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value optional_value(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

std::string system_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Reads a whole file; returns false with errno's text in `error`.
bool read_file(const fs::path& path, std::string& out, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = system_text(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = system_text(errno);
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string temp_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[40];
  std::snprintf(buf, sizeof buf, ".metadata.json.%016llx.tmp", static_cast<unsigned long long>(rng()));
  return buf;
}

}  // namespace

json::Value to_json(const Gallery& g) {
  json::Value v = json::Value::object();
  v["id"] = g.id;
  v["galleryId"] = g.gallery_id;
  v["name"] = g.name;
  v["description"] = optional_value(g.description);
  v["galleryDate"] = optional_value(g.gallery_date);
  v["isPublic"] = g.is_public;
  v["hasPassword"] = g.has_password;
  v["createdAt"] = g.created_at;
  v["pictureCount"] = g.picture_count;
  v["defaultPicturePrice"] = optional_value(g.default_picture_price);
  v["syncedToCloud"] = g.synced_to_cloud;
  v["thumbnailPictureId"] = optional_value(g.thumbnail_picture_id);
  v["thumbnailUrl"] = optional_value(g.thumbnail_url);
  v["shouldSync"] = g.should_sync;
  json::Value list = json::Value::array();
  for (const auto& name : g.synced_pictures) list.push_back(name);
  v["syncedPictures"] = std::move(list);
  return v;
}

json::Value to_json(const Picture& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["referenceNumber"] = p.reference_number;
  v["originalFileName"] = p.original_file_name;
  v["thumbnailPath"] = p.thumbnail_path;
  v["price"] = optional_value(p.price);
  v["uploadDate"] = p.upload_date;
  v["syncedToCloud"] = p.synced_to_cloud;
  return v;
}

json::Value to_json(const std::vector<Picture>& pictures) {
  json::Value list = json::Value::array();
  for (const auto& p : pictures) list.push_back(to_json(p));
  return list;
}

json::Value to_json(const GalleryDetail& d) {
  json::Value v = to_json(d.gallery);
  v["pictures"] = to_json(d.pictures);
  return v;
}

Gallery gallery_from_json(const json::Value& v) {
  json::Fields f(v, "struct Gallery");
  Gallery g;
  g.id = f.text("id");
  g.gallery_id = f.text("galleryId");
  g.name = f.text("name");
  g.description = f.optional_text("description");
  g.gallery_date = f.optional_text("galleryDate");
  g.is_public = f.boolean("isPublic");
  g.has_password = f.boolean("hasPassword");
  g.created_at = f.text("createdAt");
  g.picture_count = f.int32("pictureCount");
  g.default_picture_price = f.optional_number("defaultPicturePrice");
  g.synced_to_cloud = f.boolean("syncedToCloud");
  g.thumbnail_picture_id = f.optional_text("thumbnailPictureId");
  g.thumbnail_url = f.optional_text("thumbnailUrl");
  g.should_sync = f.boolean_or("shouldSync", false);
  g.synced_pictures = f.text_list_or_empty("syncedPictures");
  return g;
}

GalleryRequest request_from_json(const json::Value& v) {
  json::Fields f(v, "struct GalleryRequest");
  GalleryRequest r;
  r.name = f.text("name");
  r.description = f.optional_text("description");
  r.gallery_date = f.optional_text("galleryDate");
  r.is_public = f.boolean("isPublic");
  r.has_password = f.optional_text("password").has_value();
  r.should_sync = f.boolean("shouldSync");
  r.default_picture_price = f.optional_number("defaultPicturePrice");
  return r;
}

void apply_request(Gallery& g, const GalleryRequest& r) {
  g.name = r.name;
  g.description = r.description;
  g.gallery_date = r.gallery_date;
  g.is_public = r.is_public;
  g.has_password = r.has_password;
  g.should_sync = r.should_sync;
  g.default_picture_price = r.default_picture_price;
}

std::string picture_id(const std::string& gallery_id, std::size_t position) {
  return gallery_id + "_" + std::to_string(position);
}

std::string reference_number(std::size_t position) {
  std::string digits = std::to_string(position + 1);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

Gallery read_gallery_record(const fs::path& folder) {
  std::string text;
  std::string error;
  if (!read_file(folder / kMetadataFile, text, error)) throw CommandError("Failed to read metadata: " + error);
  json::Value v;
  try {
    v = json::parse_object(text);
  } catch (const json::Utf8Error& e) {
    throw CommandError(std::string("Failed to read metadata: ") + e.what());
  } catch (const json::Error& e) {
    throw CommandError(std::string("Failed to parse metadata: ") + e.what());
  }
  try {
    return gallery_from_json(v);
  } catch (const json::Error& e) {
    throw CommandError(std::string("Failed to parse metadata: ") + e.what());
  }
}

void write_gallery_record(const fs::path& folder, const Gallery& g) {
  std::string text;
  try {
    text = json::to_pretty(to_json(g));
  } catch (const std::exception& e) {
    throw CommandError(std::string("Failed to serialize metadata: ") + e.what());
  }

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = folder / temp_name();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw CommandError("Failed to write metadata: " + system_text(errno));

  int err = 0;
  if (!write_all(fd, text)) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), (folder / kMetadataFile).c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    throw CommandError("Failed to write metadata: " + system_text(err));
  }
}

}  // namespace trevallion::gallery
