#pragma once
// Opening a file chosen from outside (an import's source) for reading, only
// when it is a regular file. Header-only; needs nothing but the C library.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace base {

struct RegularFile {
  enum class Failure {
    None,
    NotRegular,  // st holds the kind of what the path names
    Open,        // error holds the errno of the open
    Examine,     // error holds the errno of fstat on the file opened
  };
  UniqueFd fd;  // empty on failure
  struct stat st {};
  Failure failure = Failure::None;
  int error = 0;
};

// Opens `path` (relative to the folder `dirfd`, links followed) for reading.
// Something that is not a regular file is refused before it is opened where
// it can be seen, and after, should the name have been replaced meanwhile;
// O_NONBLOCK keeps a named pipe or a device from blocking the open and is
// cleared once the file is known to be regular. After a failed open, `st` is
// all zero when nothing could be seen at `path` either.
inline RegularFile open_regular_file_at(int dirfd, const char* path) {
  RegularFile file;
  if (::fstatat(dirfd, path, &file.st, 0) == 0 && !S_ISREG(file.st.st_mode)) {
    file.failure = RegularFile::Failure::NotRegular;
    return file;
  }
  UniqueFd fd(::openat(dirfd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    file.failure = RegularFile::Failure::Open;
    file.error = errno;
    return file;
  }
  if (::fstat(fd.get(), &file.st) != 0) {
    file.failure = RegularFile::Failure::Examine;
    file.error = errno;
    return file;
  }
  if (!S_ISREG(file.st.st_mode)) {
    file.failure = RegularFile::Failure::NotRegular;
    return file;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  file.fd = std::move(fd);
  return file;
}

inline RegularFile open_regular_file(const char* path) { return open_regular_file_at(AT_FDCWD, path); }

}  // namespace base
