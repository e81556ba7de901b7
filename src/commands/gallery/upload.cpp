// upload_pictures: copies each chosen file into `originals`, has its thumbnail
// made on the blocking pool meanwhile, answers the pictures, and sets a
// default cover.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <system_error>

#include <asio/post.hpp>

#include "base/atomic_file.h"
#include "base/exact_copy.h"
#include "base/exact_read.h"
#include "base/plain_name.h"
#include "base/regular_file.h"
#include "base/replace_all.h"
#include "base/unique_fd.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/folder_scan.h"
#include "src/commands/gallery/lookup.h"
#include "src/commands/gallery/record_store.h"
#include "src/commands/gallery/records.h"
#include "src/commands/gallery/upload_calls.h"
#include "src/imaging/thumbnail.h"

namespace trevallion::gallery {

std::optional<std::string> make_thumbnail(const base::Source& source, const std::filesystem::path& out,
                                          const WatermarkBytes& watermark) {
  return imaging::make_thumbnail(source, out, watermark);
}

}  // namespace trevallion::gallery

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
// cannot stall the import, and read through that descriptor at the size it
// had when opened.
WatermarkBytes read_watermark(const std::string& path, const ImportCalls& calls) {
  if (base::names_no_file(path)) return nullptr;
  const base::RegularFile file = calls.open(path.c_str());
  if (file.failure != base::RegularFile::Failure::None) return nullptr;
  try {
    return std::make_shared<const std::string>(
        base::read_exact(file.fd.get(), std::uint64_t(file.st.st_size), path, calls.read));
  } catch (const std::runtime_error&) {
    return nullptr;
  }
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
base::RegularFile open_source(const std::string& source, const ImportCalls& calls) {
  base::RegularFile file = calls.open(source.c_str());
  if (file.failure == base::RegularFile::Failure::NotRegular) not_a_file(source, file.st.st_mode);
  if (file.failure != base::RegularFile::Failure::None) copy_failed(base::errno_text(file.error));
  return file;
}

// An original in the making: the copy of the source, whole and flushed, in a
// temporary file that nothing lists, until place() gives it its name.
class PendingOriginal {
 public:
  // Copies the open `in` (whose file had `mode_opened` when it was opened) for
  // `originals`/`name`. The copy is made in a temporary file beside
  // `originals` (or, when `originals` is on another file system than its
  // gallery, a file without a name inside it) and flushed.
  PendingOriginal(const base::Source& in, mode_t mode_opened, const fs::path& folder, const fs::path& originals,
                  const std::string& name, const ImportCalls& calls)
      : name_(name), sync_(calls.sync) {
    dir_ = base::open_folder(AT_FDCWD, originals.c_str());
    if (!dir_) copy_failed(base::errno_text(errno));
    // Known before a byte is copied; the placing refuses as well should an
    // entry appear meanwhile.
    struct stat existing {};
    if (::fstatat(dir_.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) copy_failed(base::errno_text(EEXIST));

    const unsigned mode = mode_opened & 0777;
    try {
      struct stat here {
      }, there{};
      const bool beside =
          ::stat(folder.c_str(), &here) != 0 || ::fstat(dir_.get(), &there) != 0 || here.st_dev == there.st_dev;
      copy_.emplace(beside ? base::TempFile(folder, kCopyTemp, {}, mode | S_IRUSR, calls.sync)
                           : base::TempFile::unnamed(dir_.get(), mode, calls.sync));
      // The size of the file opened: bytes it gains meanwhile are not the picture chosen.
      base::copy_exact(in, copy_->fd(), calls.copy);
      // The owner's read bit was lent for the sweep of stale copies.
      if (beside && !(mode & S_IRUSR)) {
        struct stat made {};
        if (::fstat(copy_->fd(), &made) == 0) ::fchmod(copy_->fd(), made.st_mode & 0777 & ~S_IRUSR);
      }
      copy_->flush();
    } catch (const std::system_error& e) {
      copy_failed(e.code().message());
    } catch (const base::EndedEarly& e) {
      copy_failed(e.what());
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
  // Fails as the copy's own flush does when the folder cannot be flushed.
  void flush_name() {
    try {
      base::flush_folder(dir_.get(), sync_);
    } catch (const std::system_error& e) {
      copy_failed(e.code().message());
    }
  }

 private:
  std::string name_;
  base::DiskSync sync_;
  base::UniqueFd dir_;
  std::optional<base::TempFile> copy_;
};

// One picture's thumbnail job, run on the pool for blocking work from its
// start while the original is copied, from the source already open (which
// must outlive the job). The thumbnail is saved into a temporary
// file in `thumbnails`, keeping the extension that picks its format; finish()
// waits for it and flushes it, and only place() moves it over `name`: an
// entry of that name is replaced (a link as a link), never written through;
// a job never placed, or a failed save, leaves nothing.
class ThumbnailJob {
 public:
  ThumbnailJob(asio::thread_pool& pool, const base::Source& in, const fs::path& thumbnails, const std::string& name,
               const WatermarkBytes& watermark, const ImportCalls& calls)
      : target_(thumbnails / name) {
    const std::string extension = fs::path(name).extension().string();
    try {
      temp_.emplace(thumbnails, kThumbnailTemp, extension, 0666, calls.sync);
      out_ = temp_->path();
    } catch (const std::system_error& e) {
      // The job still runs, so that a picture that does not decode says so first.
      not_made_ = e.code().message();
      out_ = thumbnails / base::temp_file_name(kThumbnailTemp, extension);
    }
    std::packaged_task<std::optional<std::string>()> job(
        [make = calls.make_thumbnail, in, out = out_, watermark] { return make(in, out, watermark); });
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

  // Gives the finished thumbnail its name, and flushes its folder.
  void place() {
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

// Flushes the original's folder on the way out of a failed import, whose
// answer is the first failure.
void flush_after_failure(PendingOriginal& original) {
  try {
    original.flush_name();
  } catch (const CommandError&) {
  }
}

}  // namespace

std::string upload_pictures(shell::AppHandle& app, const Args& args, asio::thread_pool& blocking) {
  return upload_pictures_with(app, args, blocking, ImportCalls{});
}

std::string upload_pictures_with(shell::AppHandle& app, const Args& args, asio::thread_pool& blocking,
                                 const ImportCalls& calls) {
  const std::string key = args.text("galleryId");
  const std::vector<std::string> paths = args.text_list("filePaths");

  const fs::path root = get_local_root_folder(app);
  const fs::path folder = find_gallery_folder(root, key);
  const fs::path originals = folder / kOriginalsFolder;
  const fs::path thumbnails = folder / kThumbnailsFolder;
  const std::size_t first_index = count_entries(originals);

  WatermarkBytes watermark;
  if (const auto path = watermark_path(stored_settings(app))) watermark = read_watermark(*path, calls);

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
    const base::RegularFile in = open_source(paths[p], calls);
    const base::Source source{in.fd.get(), std::uint64_t(in.st.st_size), paths[p], calls.read};
    ThumbnailJob thumbnail(blocking, source, thumbnails, *name, watermark, calls);
    PendingOriginal original(source, in.st.st_mode, folder, originals, *name, calls);
    std::exception_ptr job_failed;
    try {
      thumbnail.finish();
    } catch (const CommandError&) {
      job_failed = std::current_exception();
    }
    original.place();
    if (job_failed) {
      flush_after_failure(original);
      std::rethrow_exception(job_failed);
    }
    try {
      thumbnail.place();
    } catch (const CommandError&) {
      flush_after_failure(original);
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
