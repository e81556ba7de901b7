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
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Replaces `file` with `bytes`: they go to a new temporary file in the same
// folder (created with `mode`, less the file-creation mask), which is flushed
// to disk and moved over `file`. Readers see the old or the new content, and
// a failure keeps the old one and removes the temporary file. Temporary files
// of `file` left by a killed writer are removed first. The folder is not
// created. Throws std::system_error with the error of the failing call.
void replace_file(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0666);
// The same for the entry `name` of the open folder `dirfd` (an O_PATH
// descriptor will do): the temporary file is made there and moved over
// `name` there, with no path looked up again.
void replace_file_at(int dirfd, const std::string& name, std::string_view bytes, unsigned mode = 0666);

// A file in the making: created under a new temporary name in `folder`, held
// locked until it is placed or dropped. Dropped unplaced, it is removed.
class TempFile {
 public:
  // Throws std::system_error when the file cannot be created.
  TempFile(const std::filesystem::path& folder, std::string_view base, std::string_view extension = {},
           unsigned mode = 0600);
  // A file with no name at all in the open folder `dirfd` (O_TMPFILE), for a
  // final name on a file system where no named temporary file can be made.
  // Only place_new() can give it a name. Throws std::system_error.
  static TempFile unnamed(int dirfd, unsigned mode = 0600);
  // Created in the open folder `dirfd` (duplicated and held while the file
  // lives); path() is then the bare name in that folder.
  TempFile(int dirfd, std::string_view base, std::string_view extension = {}, unsigned mode = 0600);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  ~TempFile();

  int fd() const { return fd_; }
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
  // flushed after, unless the caller does it once a second name is in place.
  void place_new(int dirfd, const std::string& name, bool flush_folder = true);

 private:
  TempFile() = default;
  void create(const std::filesystem::path& folder, int dirfd, std::string_view base, std::string_view extension,
              unsigned mode);
  void close_fd();
  int folder() const;

  int fd_ = -1;
  int dir_fd_ = -1;  // the folder of an *at file, else path_ is a path
  std::filesystem::path path_;
  bool placed_ = false;
};

// The name pattern above, for one base; `extension` is appended as is.
std::string temp_file_name(std::string_view base, std::string_view extension = {});
bool is_temp_file_name(std::string_view name, std::string_view base);

// Removes the files of `base`'s pattern in `folder` that no writer holds:
// only regular files, never through a link, never another name. Answers how
// many were removed; a folder that cannot be read removes nothing.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder, std::string_view base);
std::size_t remove_stale_temp_files(int dirfd, std::string_view base);

}  // namespace base
