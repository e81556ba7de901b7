#pragma once
// The one folder lister: entries straight from getdents64 into a buffer the
// stream holds, so listing a folder allocates nothing (opendir allocates a DIR
// and its buffer per folder, which a listing of thousands of galleries pays
// thousands of times). "." and ".." are never answered.
#include <dirent.h>

#include <cstddef>
#include <string_view>

#include "base/unique_fd.h"

namespace base {

struct FolderEntry {
  // Valid until the stream moves on; NUL-terminated, so name.data() may be
  // handed to *at() calls relative to the stream's fd().
  std::string_view name;
  // DT_* as the folder tells it, links not followed; DT_UNKNOWN where the
  // file system does not tell.
  unsigned char type = DT_UNKNOWN;
};

// A folder open for listing, and its descriptor's owner.
class FolderStream {
 public:
  // Opens the folder `path` relative to the folder `dirfd` (AT_FDCWD for the
  // working folder; "." for `dirfd` itself, listed through a descriptor of
  // its own). A path holding a NUL byte names no folder (ENOENT).
  FolderStream(int dirfd, std::string_view path);
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  // errno of the open, or of the read that ended the listing; 0 otherwise.
  int error() const { return error_; }
  // The open folder, for *at() calls relative to it; -1 when it did not open.
  int fd() const { return fd_.get(); }

  // The next entry; false at the end, or when a read fails (error() then
  // holds its errno) or the folder did not open.
  bool next(FolderEntry& entry);

 private:
  bool fill();

  UniqueFd fd_;
  int error_ = 0;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  alignas(8) char buffer_[8192];
};

// Calls `each(const FolderEntry&)` for every entry of the folder `path`
// relative to `dirfd`. Answers 0, or the errno of the open or the read that
// failed (entries before a failed read have been given).
template <typename Each>
int list_folder(int dirfd, std::string_view path, Each&& each) {
  FolderStream stream(dirfd, path);
  FolderEntry entry;
  while (stream.next(entry)) each(static_cast<const FolderEntry&>(entry));
  return stream.error();
}

}  // namespace base
