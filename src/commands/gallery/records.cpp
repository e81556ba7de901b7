/*
 * Converts gallery records and pictures to JSON and back, and reads and writes the record file in
 * a gallery folder. Output goes through ObjectBuilder, which appends keys in a fixed order with no
 * lookup, and through value_of, which writes empty optionals as null. The rvalue overloads move
 * members out instead of copying them. Input goes through json::Fields with one getter per key, so
 * only known keys are checked. Every read, parse, serialise or write failure becomes a
 * CommandError whose prefix names the step that failed.
 */
#include "src/commands/gallery/records.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <type_traits>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/regular_file.h"
#include "base/unique_fd.h"
#include "src/commands/args.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;
using commands::CommandError;

namespace {

// Opening failures and byte-reading failures share this one prefix, followed by the errno's text.
[[noreturn]] void read_failed(int err) { throw CommandError("Failed to read metadata: " + base::errno_text(err)); }

// The errno a failed opening of the record answers: a folder in its place
// reads as one, anything else that is not a file is not a record.
int open_error(const base::RegularFile& file) {
  // Example: a folder in the record's place answers EISDIR, and a device or socket answers EINVAL.
  // Other failures pass their own errno through.
  if (file.failure == base::RegularFile::Failure::NotRegular) return S_ISDIR(file.st.st_mode) ? EISDIR : EINVAL;
  return file.error;
}

Gallery read_open_record(const base::RegularFile& file) {
  std::string text;
  // The whole file is read before parsing, so a read error throws before any JSON is examined.
  if (const int err = base::read_fd_to_end(file.fd.get(), text)) read_failed(err);
  return parse_gallery_record(text);
}

}  // namespace

namespace {

template <class T>
json::Value value_of(T&& v) {
  using Plain = std::remove_cvref_t<T>;
  // An empty optional text or number becomes null, so the key is still written and every record
  // always has the same key set.
  if constexpr (std::is_same_v<Plain, std::optional<std::string>> || std::is_same_v<Plain, std::optional<double>>) {
    return v ? json::Value(*std::forward<T>(v)) : json::Value(nullptr);
  } else {
    return json::Value(std::forward<T>(v));
  }
}

// An object filled key by key in a fixed order. The keys of a record are
// distinct by construction, so they are appended without a lookup.
class ObjectBuilder {
 public:
  // The reserve only avoids reallocation while appending. It does not limit how many keys can be
  // added.
  explicit ObjectBuilder(std::size_t keys) : value_(json::Value::object()) { entries().reserve(keys); }
  template <class T>
  ObjectBuilder& add(const char* key, T&& v) {
    entries().emplace_back(key, value_of(std::forward<T>(v)));
    return *this;
  }
  json::Value take() { return std::move(value_); }

 private:
  using Entries = std::vector<std::pair<const std::string, json::Value>>;
  // Reaches the object's storage directly as a vector of pairs, which is why add() can append
  // without searching. This compiles only if object_t is that vector type.
  Entries& entries() { return value_.get_ref<json::Value::object_t&>(); }
  json::Value value_;
};

template <class T>
json::Value text_list(T&& names) {
  json::Value list = json::Value::array();
  auto& items = list.get_ref<json::Value::array_t&>();
  items.reserve(names.size());
  // Forwarding moves each string out when the list came as an rvalue, and copies it otherwise.
  for (auto& n : names) items.emplace_back(std::forward<decltype(n)>(n));
  return list;
}

// `G` is Gallery& (members copied) or Gallery (members moved).
template <class G>
ObjectBuilder gallery_object(G&& g, std::size_t extra_keys) {
  // 15 is the number of keys added below. extra_keys leaves room for "pictures" in the detail
  // form.
  ObjectBuilder b(15 + extra_keys);
  // Each std::forward<G>(g) moves a different member, so forwarding g many times never reads a
  // moved-from field. Bools and numbers are read directly.
  b.add("id", std::forward<G>(g).id)
      .add("galleryId", std::forward<G>(g).gallery_id)
      .add("name", std::forward<G>(g).name)
      .add("description", std::forward<G>(g).description)
      .add("galleryDate", std::forward<G>(g).gallery_date)
      .add("isPublic", g.is_public)
      .add("hasPassword", g.has_password)
      .add("createdAt", std::forward<G>(g).created_at)
      .add("pictureCount", g.picture_count)
      .add("defaultPicturePrice", g.default_picture_price)
      .add("syncedToCloud", g.synced_to_cloud)
      .add("thumbnailPictureId", std::forward<G>(g).thumbnail_picture_id)
      .add("thumbnailUrl", std::forward<G>(g).thumbnail_url)
      .add("shouldSync", g.should_sync)
      .add("syncedPictures", text_list(std::forward<G>(g).synced_pictures));
  return b;
}

template <class P>
json::Value picture_object(P&& p) {
  // Seven keys, matching the reserve count. Because the storage is a vector, the output keeps this
  // order.
  return ObjectBuilder(7)
      .add("id", std::forward<P>(p).id)
      .add("referenceNumber", std::forward<P>(p).reference_number)
      .add("originalFileName", std::forward<P>(p).original_file_name)
      .add("thumbnailPath", std::forward<P>(p).thumbnail_path)
      .add("price", p.price)
      .add("uploadDate", std::forward<P>(p).upload_date)
      .add("syncedToCloud", p.synced_to_cloud)
      .take();
}

template <class L>
json::Value picture_list(L&& pictures) {
  json::Value list = json::Value::array();
  auto& items = list.get_ref<json::Value::array_t&>();
  items.reserve(pictures.size());
  for (auto& p : pictures) items.push_back(picture_object(std::forward<decltype(p)>(p)));
  return list;
}

}  // namespace

json::Value to_json(const Gallery& g) { return gallery_object(g, 0).take(); }
json::Value to_json(Gallery&& g) { return gallery_object(std::move(g), 0).take(); }
json::Value to_json(const Picture& p) { return picture_object(p); }
json::Value to_json(const std::vector<Picture>& pictures) { return picture_list(pictures); }

json::Value to_json(const GalleryDetail& d) {
  // The detail form is the gallery object with one more key, pictures, appended last.
  return gallery_object(d.gallery, 1).add("pictures", picture_list(d.pictures)).take();
}

json::Value to_json(GalleryDetail&& d) {
  return gallery_object(std::move(d.gallery), 1).add("pictures", picture_list(std::move(d.pictures))).take();
}

// The getters' names mark shouldSync and syncedPictures as the only keys with defaults, false and
// empty. Unknown keys are never looked at.
Gallery gallery_from_json(const json::Node& v) {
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

// has_password records only whether a password value was given. The password text itself is not
// kept.
GalleryRequest request_from_json(const json::Node& v) {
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

// Copies only the fields a request carries. id, galleryId, createdAt, pictureCount, syncedToCloud,
// syncedPictures and the thumbnail fields keep their stored values.
void apply_request(Gallery& g, const GalleryRequest& r) {
  g.name = r.name;
  g.description = r.description;
  g.gallery_date = r.gallery_date;
  g.is_public = r.is_public;
  g.has_password = r.has_password;
  g.should_sync = r.should_sync;
  g.default_picture_price = r.default_picture_price;
}

// Example: gallery "abc" at position 3 gives "abc_3". Positions count from 0.
std::string picture_id(const std::string& gallery_id, std::size_t position) {
  return gallery_id + "_" + std::to_string(position);
}

std::string reference_number(std::size_t position) {
  // Counts from 1 and pads to at least four digits. Position 0 gives "0001", and position 12344
  // gives "12345" with no padding.
  std::string digits = std::to_string(position + 1);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

// Only the record's own keys are read by the strict rules: others are
// skipped whatever they hold, as long as the text is JSON.
Gallery parse_gallery_record(std::string_view text) {
  // A UTF-8 fault is reported as a read failure and any other JSON fault as a parse failure, each
  // with the parser's own text appended.
  try {
    return gallery_from_json(json::lazy_object(text));
  } catch (const json::Utf8Error& e) {
    throw CommandError("Failed to read metadata: " + e.text());
  } catch (const json::Error& e) {
    throw CommandError("Failed to parse metadata: " + e.text());
  }
}

Gallery read_gallery_record(const fs::path& folder) {
  // The record must open as a regular file. Any opening failure is mapped to an errno through
  // open_error().
  const base::RegularFile file = base::open_regular_file((folder / kMetadataFile).c_str());
  if (file.failure != base::RegularFile::Failure::None) read_failed(open_error(file));
  return read_open_record(file);
}

std::optional<Gallery> read_gallery_record_if_present_at(int dirfd, const std::string& name) {
  const std::string path = name + "/" + kMetadataFile;
  const base::RegularFile file = base::open_regular_file_at(dirfd, path.c_str());
  // A missing name or a path through a non-folder means there is no record. Other failures, such
  // as a folder in the record's place or a permission error, throw.
  if (file.failure == base::RegularFile::Failure::Open) {
    if (file.error == ENOENT || file.error == ENOTDIR) return std::nullopt;
    // Nothing to be seen there either: no record.
    if (file.st.st_mode == 0) return std::nullopt;
  }
  if (file.failure != base::RegularFile::Failure::None) read_failed(open_error(file));
  return read_open_record(file);
}

// The whole text is built before the file is touched, so a serialisation failure leaves the old
// record as it was. A write failure reports the system_error code's message.
void write_gallery_record(const fs::path& folder, const Gallery& g) {
  std::string text;
  try {
    text = json::to_pretty(to_json(g));
  } catch (const std::exception& e) {
    throw CommandError("Failed to serialize metadata: " + base::error_text(e));
  }

  try {
    base::replace_file(folder / kMetadataFile, text);
  } catch (const std::system_error& e) {
    throw CommandError("Failed to write metadata: " + e.code().message());
  }
}

}  // namespace trevallion::gallery
