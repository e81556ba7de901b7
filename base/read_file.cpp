/*
 * Reads a descriptor to its end into a growing string, sized first from fstat for regular files;
 * read_whole_fd and read_whole_file wrap it with errors thrown as std::runtime_error, and
 * read_whole_file_if_any turns those into an empty optional.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "base/unique_fd.h"

namespace base {

int read_fd_to_end(int fd, std::string& bytes) {
  struct stat st {};
  bytes.clear();
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
  // One byte more than the size, so that the end shows without growing.
  for (;;) {
    // A full buffer grows by 64 KiB, as for a pipe or a file that grew.
    if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() + 65536);
    const std::size_t at = bytes.size();
    // The spare capacity is exposed for the read, then cut back to what arrived; errno is saved
    // before anything else runs.
    bytes.resize(bytes.capacity());
    const ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
    const int err = errno;
    bytes.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n < 0 && err == EINTR) continue;
    if (n < 0) return err;
    if (n == 0) return 0;
  }
}

std::string read_whole_fd(int fd, const std::filesystem::path& path) {
  std::string bytes;
  if (const int err = read_fd_to_end(fd, bytes))
    throw std::runtime_error("failed to read file " + path.string() + ": " + base::errno_text(err));
  return bytes;
}

std::string read_whole_file(const std::filesystem::path& path) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw std::runtime_error("failed to open file " + path.string() + ": " + base::errno_text(errno));
  return read_whole_fd(fd.get(), path);
}

std::optional<std::string> read_whole_file_if_any(const std::filesystem::path& path) {
  try {
    return read_whole_file(path);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace base
