/*
 * Lists a folder by calling getdents64 straight into the stream's fixed buffer and walking its
 * variable-length records. The constructor opens the folder, refusing a path with a NUL byte;
 * next() hands out one record at a time, skipping "." and "..", and calls fill() whenever the
 * buffer is used up.
 */
#include "base/folder_list.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/plain_name.h"

namespace base {

namespace {

// The kernel's record; d_name runs to d_reclen, NUL-terminated.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool is_dot_or_dot_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

}  // namespace

FolderStream::FolderStream(int dirfd, std::string_view path) {
  if (names_no_file(path)) {
    error_ = ENOENT;
    return;
  }
  const std::string p(path);
  fd_ = open_folder(dirfd, p.c_str());
  if (!fd_) error_ = errno;
}

bool FolderStream::fill() {
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd_.get(), buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    if (n <= 0) return false;
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

bool FolderStream::next(FolderEntry& entry) {
  if (!fd_ || error_) return false;
  for (;;) {
    if (at_ >= end_ && !fill()) return false;
    const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer_ + at_);
    // d_reclen spans the whole record with its padding, so it is the step to the next one.
    at_ += d->d_reclen;
    if (is_dot_or_dot_dot(d->d_name)) continue;
    entry.name = d->d_name;
    entry.type = d->d_type;
    return true;
  }
}

}  // namespace base
