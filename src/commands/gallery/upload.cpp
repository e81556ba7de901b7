// upload_pictures: copies each chosen file into `originals`, has its thumbnail
// made on the blocking pool meanwhile, answers the pictures, and sets a
// default cover.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <future>
#include <optional>
#include <system_error>

#include <asio/post.hpp>

#include "base/regular_file.h"
#include "base/replace_all.h"
#include "base/unique_fd.h"
#include "base/atomic_file.h"
#include "base/plain_name.h"
#include "base/read_file.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/folder_scan.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/record_store.h"
#include "src/commands/gallery/records.h"
#include "src/commands/gallery/upload_copy.h"
#include "src/imaging/thumbnail.h"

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

// The whole watermark file, or none when it cannot be read. It is opened
// once and only as a regular file, so a path naming a device or a pipe
// cannot stall the import.
WatermarkBytes read_watermark(const std::string& path) {
  if (base::names_no_file(path)) return nullptr;
  const base::RegularFile file = base::open_regular_file(path.c_str());
  if (file.failure != base::RegularFile::Failure::None) return nullptr;
  std::string bytes;
  if (base::read_fd_to_end(file.fd.get(), bytes) != 0) return nullptr;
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
  if (!base::is_plain_name(last)) return std::nullopt;
  return last;
}

// Hidden names of files in the making (base/atomic_file.h): copies in the
// gallery folder, beside `originals` (whose every entry is a picture), and
// thumbnails in `thumbnails`.
constexpr std::string_view kCopyTemp = "trevallion-import";
constexpr std::string_view kThumbnailTemp = "trevallion-thumbnail";

[[noreturn]] void copy_failed(const std::string& why) { throw CommandError("Failed to copy file: " + why); }

[[noreturn]] void not_a_file(const std::string& source, mode_t mode) {
  const char* kind = S_ISDIR(mode)                    ? "a folder"
                     : S_ISFIFO(mode)                 ? "a named pipe"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "a special file";
  copy_failed(source + " is " + kind + ", not a regular file");
}

// Opens the source, once, for the copy and the thumbnail job; anything but a
// regular file is refused before a byte is read.
base::RegularFile open_source(const std::string& source) {
  base::RegularFile file = import_calls().open(source.c_str());
  if (file.failure == base::RegularFile::Failure::NotRegular) not_a_file(source, file.st.st_mode);
  if (file.failure != base::RegularFile::Failure::None) copy_failed(base::errno_text(file.error));
  return file;
}

}  // namespace
}  // namespace trevallion::commands

namespace trevallion::gallery {

ImportCalls system_import_calls() {
  return {
      base::open_regular_file,
      [](int in, off_t* in_at, int out, off_t* out_at, std::size_t len, unsigned flags) {
        return ::copy_file_range(in, in_at, out, out_at, len, flags);
      },
      [](int fd, void* buffer, std::size_t len, off_t at) { return ::pread(fd, buffer, len, at); },
      [](int fd, const void* buffer, std::size_t len) { return ::write(fd, buffer, len); },
      [](int fd, const std::filesystem::path& source, const std::filesystem::path& out,
         const WatermarkBytes& watermark) { return imaging::make_thumbnail(fd, source, out, watermark); },
  };
}

ImportCalls& import_calls() {
  static ImportCalls calls = system_import_calls();
  return calls;
}

void copy_exact(int in, int out, off_t size) {
  const ImportCalls& calls = import_calls();
  off_t copied = 0;
  while (copied < size) {
    off_t at = copied;
    const ssize_t n = calls.copy_file_range(in, &at, out, nullptr, std::size_t(size - copied), 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    // Nothing copied: the source ended early, or a file system that copies
    // nothing this way; the reads below tell which.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM || errno == EBADF)
      break;
    throw std::system_error(errno, std::system_category());
  }
  if (copied == size) return;
  std::vector<char> buffer(std::size_t(std::min<off_t>(size - copied, off_t(1) << 20)));
  while (copied < size) {
    const ssize_t n =
        calls.pread(in, buffer.data(), std::size_t(std::min<off_t>(size - copied, off_t(buffer.size()))), copied);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category());
    }
    if (n == 0) throw ShortSource{copied, size};
    if (const int err = base::write_all(out, buffer.data(), std::size_t(n), calls.write))
      throw std::system_error(err, std::system_category());
    copied += n;
  }
}

}  // namespace trevallion::gallery

namespace trevallion::commands {
namespace {

// An original in the making: the copy of the source, whole and flushed, in a
// temporary file that nothing lists, until place() gives it its name.
class PendingOriginal {
 public:
  // Copies the open `in` (`source`, with `st` taken when it was opened) for
  // `originals`/`name`. The copy is made in a temporary file beside
  // `originals` (or, when `originals` is on another file system than its
  // gallery, a file without a name inside it) and flushed.
  PendingOriginal(int in, const struct stat& st, const std::string& source, const fs::path& folder,
                  const fs::path& originals, const std::string& name)
      : name_(name) {
    dir_.reset(::open(originals.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) copy_failed(base::errno_text(errno));
    // Known before a byte is copied; the placing refuses as well should an
    // entry appear meanwhile.
    struct stat existing {};
    if (::fstatat(dir_.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) copy_failed(base::errno_text(EEXIST));

    const unsigned mode = st.st_mode & 0777;
    try {
      struct stat here {
      }, there{};
      const bool beside =
          ::stat(folder.c_str(), &here) != 0 || ::fstat(dir_.get(), &there) != 0 || here.st_dev == there.st_dev;
      copy_.emplace(beside ? base::TempFile(folder, kCopyTemp, {}, mode | S_IRUSR)
                           : base::TempFile::unnamed(dir_.get(), mode));
      // The size of the file opened: bytes it gains meanwhile are not the picture chosen.
      copy_exact(in, copy_->fd(), st.st_size);
      // The owner's read bit was lent for the sweep of stale copies.
      if (beside && !(mode & S_IRUSR)) {
        struct stat made {};
        if (::fstat(copy_->fd(), &made) == 0) ::fchmod(copy_->fd(), made.st_mode & 0777 & ~S_IRUSR);
      }
      copy_->flush();
    } catch (const std::system_error& e) {
      copy_failed(e.code().message());
    } catch (const ShortSource& s) {
      copy_failed(source + " ended after " + std::to_string(s.copied) + " of the " + std::to_string(s.size) +
                  " bytes it had when opened");
    }
  }

  // Gives the copy its name, never replacing an entry; flush_name() puts
  // the name on disk.
  void place() {
    try {
      copy_->place_new(dir_.get(), name_, false);
    } catch (const std::system_error& e) {
      copy_failed(e.code().message());
    }
  }
  void flush_name() { ::fsync(dir_.get()); }

 private:
  std::string name_;
  base::UniqueFd dir_;
  std::optional<base::TempFile> copy_;
};

// One picture's thumbnail job, run on the pool for blocking work from its
// start while the original is copied, from the source already open (which
// must outlive the job). The thumbnail is saved into a temporary
// file in `thumbnails`, keeping the extension that picks its format; finish()
// waits for it and flushes it, and only rename() moves it over `name`: an
// entry of that name is replaced (a link as a link), never written through;
// a job never renamed, or a failed save, leaves nothing.
class ThumbnailJob {
 public:
  ThumbnailJob(asio::thread_pool& pool, int in, const std::string& source, const fs::path& thumbnails,
               const std::string& name, const WatermarkBytes& watermark)
      : target_(thumbnails / name) {
    const std::string extension = fs::path(name).extension().string();
    try {
      temp_.emplace(thumbnails, kThumbnailTemp, extension, 0666);
      out_ = temp_->path();
    } catch (const std::system_error& e) {
      // The job still runs, so that a picture that does not decode says so first.
      not_made_ = e.code().message();
      out_ = thumbnails / base::temp_file_name(kThumbnailTemp, extension);
    }
    std::packaged_task<std::optional<std::string>()> job([make = import_calls().make_thumbnail, in,
                                                          source = fs::path(source), out = out_,
                                                          watermark] { return make(in, source, out, watermark); });
    done_ = job.get_future();
    asio::post(pool, std::move(job));
  }
  // The job has ended before its file is removed, whatever failed.
  ~ThumbnailJob() {
    if (done_.valid()) done_.wait();
    if (!temp_) ::unlink(out_.c_str());
  }
  ThumbnailJob(const ThumbnailJob&) = delete;
  ThumbnailJob& operator=(const ThumbnailJob&) = delete;

  // Waits for the job; the thumbnail is whole on disk when it returns.
  void finish() {
    std::optional<std::string> error;
    try {
      error = done_.get();
    } catch (const std::exception& e) {
      throw CommandError("Task join error: " + base::error_text(e));
    }
    if (error)
      throw CommandError("Thumbnail generation failed: " + base::replace_all(*error, out_.string(), target_.string()));
    if (!temp_) saving_failed(not_made_);
    try {
      temp_->flush();
    } catch (const std::system_error& e) {
      saving_failed(e.code().message());
    }
  }

  // Gives the finished thumbnail its name.
  void rename() {
    try {
      temp_->replace(target_);
    } catch (const std::system_error& e) {
      saving_failed(e.code().message());
    }
  }

 private:
  [[noreturn]] static void saving_failed(const std::string& why) {
    throw CommandError("Thumbnail generation failed: Failed to save thumbnail: " + why);
  }

  fs::path target_;
  std::optional<base::TempFile> temp_;
  std::string not_made_;
  fs::path out_;
  std::future<std::optional<std::string>> done_;
};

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

std::string upload_pictures(shell::AppHandle& app, const Args& args, asio::thread_pool& blocking) {
  const std::string key = args.text("galleryId");
  const std::vector<std::string> paths = args.text_list("filePaths");

  const fs::path root = get_local_root_folder(app);
  const fs::path folder = find_gallery_folder(root, key);
  const fs::path originals = folder / kOriginalsFolder;
  const fs::path thumbnails = folder / kThumbnailsFolder;
  const std::size_t first_index = count_entries(originals);

  WatermarkBytes watermark;
  if (const auto path = watermark_path(stored_settings(app))) watermark = read_watermark(*path);

  // What killed imports left in the making.
  if (!paths.empty()) {
    base::remove_stale_temp_files(folder, kCopyTemp);
    base::remove_stale_temp_files(thumbnails, kThumbnailTemp);
  }

  std::vector<Picture> pictures;
  pictures.reserve(paths.size());
  for (std::size_t p = 0; p < paths.size(); ++p) {
    if (base::names_no_file(paths[p])) copy_failed(base::errno_text(ENOENT));
    const auto name = name_of(paths[p]);
    if (!name) throw CommandError("Failed to copy file: the path names no file: " + paths[p]);
    // The source is opened once: the thumbnail is made from it while the
    // copy is written and flushed, so both are of one picture even should its
    // name be given to another file meanwhile. Both stay temporaries until
    // both are whole; then the original gets its name and the thumbnail its
    // own right after, so a kill leaves neither, both, or for that instant the
    // original alone. A failed copy leaves nothing; a failed job still places
    // the original.
    const base::RegularFile in = open_source(paths[p]);
    ThumbnailJob thumbnail(blocking, in.fd.get(), paths[p], thumbnails, *name, watermark);
    PendingOriginal original(in.fd.get(), in.st, paths[p], folder, originals, *name);
    std::exception_ptr job_failed;
    try {
      thumbnail.finish();
    } catch (const CommandError&) {
      job_failed = std::current_exception();
    }
    original.place();
    if (job_failed) {
      original.flush_name();
      std::rethrow_exception(job_failed);
    }
    try {
      thumbnail.rename();
    } catch (const CommandError&) {
      original.flush_name();
      throw;
    }
    original.flush_name();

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
