// upload_pictures: copies each chosen file into `originals`, has its thumbnail
// made on the blocking pool, answers the pictures, and sets a default cover.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <iterator>
#include <system_error>

#include <asio/post.hpp>

#include "shell/plain_name.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/folder_scan.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/record_store.h"
#include "src/commands/gallery/records.h"
#include "src/commands/gallery/thumbnail.h"
#include "src/thread_pools.h"

namespace trevallion::commands {

namespace fs = std::filesystem;
using namespace trevallion::gallery;

namespace {

// Entries of `originals` that can be listed; 0 when it cannot be listed.
std::size_t count_entries(const fs::path& originals) {
  int open_error = 0;
  const long n = count_entries_at(AT_FDCWD, originals.string(), open_error);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// `owner.watermarkPath` of the stored settings; none when absent, null,
// empty or unreadable.
std::optional<std::string> watermark_path(const std::optional<json::Value>& settings) {
  if (!settings) return std::nullopt;
  try {
    const json::Fields view(*settings, "struct Settings");
    const json::Value* owner = view.optional_object("owner");
    if (!owner) return std::nullopt;
    auto path = json::Fields(*owner, "struct OwnerConfig").optional_text("watermarkPath");
    if (!path || path->empty()) return std::nullopt;
    return path;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// The whole watermark file, or none when it cannot be read. Only a regular
// file is read, so a path naming a device or a pipe cannot stall the import.
WatermarkBytes read_watermark(const std::string& path) {
  if (shell::names_no_file(path)) return nullptr;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return nullptr;
  return std::make_shared<const std::string>(std::move(bytes));
}

// The final component of a source path; none for a root, a path ending in
// "..", or anything the plain-name rule refuses.
std::optional<std::string> name_of(const std::string& source) {
  std::string last;
  for (const auto& part : fs::path(source)) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "/") continue;
    last = s;
  }
  if (!shell::is_plain_name(last)) return std::nullopt;
  return last;
}

[[noreturn]] void copy_failed(const std::string& why) { throw CommandError("Failed to copy file: " + why); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies `from` into a new file `to`. An existing entry named `to` is never
// replaced; a copy that fails half way removes the file it created.
void copy_exclusive(const fs::path& from, const fs::path& to) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) copy_failed(system_text(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) copy_failed(system_text(errno));
  if (!S_ISREG(st.st_mode)) copy_failed("the source is not a regular file");

  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777)};
  if (out.fd < 0) copy_failed(system_text(errno));
  auto fail = [&](int err) {
    ::close(out.fd);
    out.fd = -1;
    ::unlink(to.c_str());
    copy_failed(system_text(err));
  };

  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, std::size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      done += w;
    }
  }
  const int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(to.c_str());
    copy_failed(system_text(err));
  }
}

// Runs one thumbnail job on the pool for blocking work and waits for it.
void run_thumbnail_job(const fs::path& source, const fs::path& thumbnail, const WatermarkBytes& watermark) {
  std::packaged_task<std::optional<std::string>()> job(
      [source, thumbnail, watermark] { return make_thumbnail(source, thumbnail, watermark); });
  std::future<std::optional<std::string>> done = job.get_future();
  asio::post(blocking_pool(), std::move(job));
  std::optional<std::string> error;
  try {
    error = done.get();
  } catch (const std::exception& e) {
    throw CommandError("Task join error: " + shell::error_text(e));
  }
  if (error) throw CommandError("Thumbnail generation failed: " + *error);
}

// The first picture of the import becomes the cover of a gallery without one.
void set_default_cover(const fs::path& folder, const Picture& first) {
  if (!has_entry(folder, kMetadataFile)) return;
  try {
    update_gallery_record_if(folder, [&](Gallery& g) {
      if (g.thumbnail_url) return false;
      g.thumbnail_picture_id = first.id;
      g.thumbnail_url = first.thumbnail_path;
      return true;
    });
  } catch (const CommandError&) {
    // A record removed since the check is no failure of the import.
    if (!has_entry(folder, kMetadataFile)) return;
    throw;
  }
}

}  // namespace

std::string upload_pictures(shell::AppHandle& app, const Args& args) {
  const std::string key = args.text("galleryId");
  const std::vector<std::string> paths = args.text_list("filePaths");

  const fs::path root = get_local_root_folder(app);
  const fs::path folder = find_gallery_folder(root, key);
  const fs::path originals = folder / kOriginalsFolder;
  const fs::path thumbnails = folder / kThumbnailsFolder;
  const std::size_t first_index = count_entries(originals);

  WatermarkBytes watermark;
  if (const auto path = watermark_path(stored_settings(app))) watermark = read_watermark(*path);

  std::vector<Picture> pictures;
  pictures.reserve(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (shell::names_no_file(paths[p])) copy_failed(system_text(ENOENT));
    const auto name = name_of(paths[p]);
    if (!name) throw CommandError("Failed to copy file: the path names no file: " + paths[p]);
    copy_exclusive(paths[p], originals / *name);
    run_thumbnail_job(paths[p], thumbnails / *name, watermark);

    Picture picture;
    picture.id = picture_id(key, first_index + p);
    picture.reference_number = reference_number(first_index + p);
    picture.original_file_name = *name;
    picture.thumbnail_path = "thumbnails/" + *name;
    picture.upload_date = json::now_rfc3339();
    pictures.push_back(std::move(picture));
  }

  if (!pictures.empty()) set_default_cover(folder, pictures.front());
  return json::to_compact(to_json(pictures));
}

}  // namespace trevallion::commands
