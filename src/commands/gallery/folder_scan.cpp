/*
 * Walks a folder entry by entry and counts entries, on top of base::FolderStream. FolderScan holds
 * the stream and the current entry. next() advances, and it records the stream's error as a read
 * error only when the open succeeded. The type tests fall back to fstatat relative to the open
 * folder when the listing reports a link or no type.
 */
#include "src/commands/gallery/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace trevallion::gallery {

long count_entries_at(int dirfd, const std::string& name, int& open_error) {
  base::FolderStream stream(dirfd, name);
  if (stream.fd() < 0) {
    open_error = stream.error();
    return -1;
  }
  long count = 0;
  base::FolderEntry entry;
  while (stream.next(entry)) ++count;
  return count;
}

FolderScan::FolderScan(const std::filesystem::path& folder)
    : folder_(folder), stream_(AT_FDCWD, folder.native()), open_error_(stream_.fd() < 0 ? stream_.error() : 0) {}

bool FolderScan::next() {
  if (stream_.next(entry_)) return true;
  // After a failed open the stream's error is already held in open_error_, so a scan that never
  // opened reports nothing through read_error().
  if (!open_error_) read_error_ = stream_.error();
  return false;
}

int FolderScan::followed_type() const {
  if (entry_.type != DT_LNK && entry_.type != DT_UNKNOWN) return entry_.type;
  // The name is NUL-terminated in the stream's buffer.
  struct stat st {};
  // Flags 0 follow symlinks, so a link to a folder counts as a folder, and a broken link gives
  // DT_UNKNOWN.
  if (::fstatat(stream_.fd(), entry_.name.data(), &st, 0) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

bool FolderScan::is_directory() const { return followed_type() == DT_DIR; }
bool FolderScan::is_regular_file() const { return followed_type() == DT_REG; }

}  // namespace trevallion::gallery
