#pragma once
// The one owner of a file descriptor, and the small system-call helpers that
// every library below the window needs: errno as text, a write that writes
// everything, a folder opened. Header-only; needs nothing but the C library.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <system_error>
#include <utility>

namespace base {

// A file descriptor closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The system's text for an errno value ("No such file or directory").
inline std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Writes all `len` bytes, again after EINTR and short writes. 0 on success,
// else the errno; a write that returns 0 counts as EIO. `write` is a call
// like ::write (a test may put its own in).
template <typename Write>
int write_all(int fd, const void* data, std::size_t len, Write&& write) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

inline int write_all(int fd, const void* data, std::size_t len) { return write_all(fd, data, len, ::write); }

// The folder `name` relative to the folder `dirfd` (AT_FDCWD for the working
// folder, "." for `dirfd` itself), links followed, open for reading: such a
// descriptor can be listed and flushed, an O_PATH one cannot. Empty, with
// errno set, when it cannot be opened.
inline UniqueFd open_folder(int dirfd, const char* name) {
  return UniqueFd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace base
