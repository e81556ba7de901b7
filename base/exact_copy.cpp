#include "base/exact_copy.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace base {

namespace {

// What copy_file_range answers where the file systems copy nothing this way
// (across file systems, some network and FUSE ones, old kernels).
bool kernel_copies_nothing(int err) {
  return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM || err == EBADF;
}

}  // namespace

void copy_exact(const Source& source, int out, const CopyCalls& calls) {
  const auto size = static_cast<off_t>(source.size);
  off_t copied = 0;
  while (copied < size) {
    off_t at = copied;
    const ssize_t n = calls.copy_range(source.fd, &at, out, nullptr, std::size_t(size - copied), 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    // Nothing copied: the source ended early, or a file system that copies
    // nothing this way; the reads below tell which.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (kernel_copies_nothing(errno)) break;
    throw std::system_error(errno, std::system_category());
  }
  if (copied == size) return;
  std::vector<char> buffer(std::size_t(std::min<off_t>(size - copied, off_t(1) << 20)));
  while (copied < size) {
    const auto len = std::size_t(std::min<off_t>(size - copied, off_t(buffer.size())));
    source.read_at(buffer.data(), len, copied);
    if (const int err = write_all(out, buffer.data(), len, calls.write))
      throw std::system_error(err, std::system_category());
    copied += off_t(len);
  }
}

}  // namespace base
