#pragma once
// Whole-file rewrites that readers never see in part, and new files that get
// their final name only once they are complete.
//
// Every file in the making lives under a hidden name of one pattern,
// ".{base}.{16 hex digits}.tmp" (for files whose format follows their name,
// the final extension appended: ".{base}.{hex}.tmp.jpg"), in a folder on the
// same file system as its final name. Its writer holds an exclusive lock on
// it while it lives; a file of the pattern that nobody holds was left by a
// process that was killed, and the next writer of the same base removes it.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace base {

// The calls that put what was written on disk: a file's content (as
// ::fdatasync) and a folder's names (as ::fsync). Each answers 0, or -1 with
// errno set. The system's unless a caller (a test) hands in its own.
struct DiskSync {
  std::function<int(int fd)> file = ::fdatasync;
  std::function<int(int fd)> folder = ::fsync;
};

// Puts the names of the folder `dirfd` on disk: a name renamed or linked
// into place there survives a power cut once this returns. An O_PATH
// descriptor will do (the folder is opened again to be flushed). Throws
// std::system_error when the folder cannot be flushed.
void flush_folder(int dirfd, const DiskSync& sync = {});

// Replaces `file` with `bytes`: they go to a new temporary file in the same
// folder (created with `mode`, less the file-creation mask), which is flushed
// to disk and moved over `file`, and the folder is flushed. Readers see the
// old or the new content, and a failure keeps the old one and removes the
// temporary file. Temporary files of `file` left by a killed writer are
// removed first. The folder is not created. Throws std::system_error with the
// error of the failing call.
void replace_file(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0666,
                  const DiskSync& sync = {});
// The same for the entry `name` of the open folder `dirfd` (an O_PATH
// descriptor will do): the temporary file is made there and moved over
// `name` there, with no path looked up again.
void replace_file_at(int dirfd, const std::string& name, std::string_view bytes, unsigned mode = 0666,
                     const DiskSync& sync = {});

// A file in the making: created under a new temporary name in `folder`, held
// locked until it is placed or dropped. Dropped unplaced, it is removed.
// Every call that gives it its final name flushes that name's folder before
// it returns (but place_new when told not to).
class TempFile {
 public:
  // Throws std::system_error when the file cannot be created.
  TempFile(const std::filesystem::path& folder, std::string_view base, std::string_view extension = {},
           unsigned mode = 0600, DiskSync sync = {});
  // A file with no name at all in the open folder `dirfd` (O_TMPFILE), for a
  // final name on a file system where no named temporary file can be made.
  // Only place_new() can give it a name. Throws std::system_error.
  static TempFile unnamed(int dirfd, unsigned mode = 0600, DiskSync sync = {});
  // Created in the open folder `dirfd` (opened again and held while the file
  // lives); path() is then the bare name in that folder.
  TempFile(int dirfd, std::string_view base, std::string_view extension = {}, unsigned mode = 0600, DiskSync sync = {});

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_.get(); }
  // Empty for an unnamed file.
  const std::filesystem::path& path() const { return path_; }

  void write(std::string_view bytes);
  // The content on disk (fdatasync): after a crash it is whole or absent.
  void flush();
  // Moves the file over `target`: an existing entry of that name is replaced
  // as an entry (a link is replaced, never written through).
  void replace(const std::filesystem::path& target);
  // Moves the file over the entry `name` of its own folder, the same way.
  void replace_at(const std::string& name);
  // Gives the file the name `name` in the folder `dirfd` without ever
  // replacing an entry: fails with EEXIST when there is one. The folder is
  // flushed after; with `flush_folder` false the caller places its other
  // names there and must then call base::flush_folder(dirfd) itself before
  // it answers, failing when that throws.
  void place_new(int dirfd, const std::string& name, bool flush_folder = true);

 private:
  explicit TempFile(DiskSync sync) : sync_(std::move(sync)) {}
  void create(std::string_view base, std::string_view extension, unsigned mode);

  UniqueFd fd_;
  UniqueFd dir_;      // the folder the file was made in (none for an unnamed file)
  std::string name_;  // its name there
  std::filesystem::path path_;
  bool placed_ = false;
  DiskSync sync_;
};
// The name pattern above, for one base; `extension` is appended as is.
std::string temp_file_name(std::string_view base, std::string_view extension = {});
bool is_temp_file_name(std::string_view name, std::string_view base);

// Removes the files of `base`'s pattern in `folder` that no writer holds:
// only regular files, never through a link, never another name. Answers how
// many were removed; a folder that cannot be read removes nothing.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::string_view base);
std::size_t remove_stale_temp_files(int dirfd, std::string_view base);

// Adds `bytes` at the end of `file`, made if missing: for logs, where a line
// cut by a crash is no loss. Throws std::system_error.
void append_to_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace base
