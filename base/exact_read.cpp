#include "base/exact_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace base {

EndedEarly::EndedEarly(const std::string& name, std::uint64_t got_bytes, std::uint64_t size_bytes)
    : std::runtime_error(name + " ended after " + std::to_string(got_bytes) + " of the " + std::to_string(size_bytes) +
                         " bytes it had when opened"),
      got(got_bytes),
      size(size_bytes) {}

void read_exact_at(int fd, void* buffer, std::size_t len, off_t at, const std::string& name, std::uint64_t size,
                   ReadAt read) {
  auto* to = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = read(fd, to + done, len - done, at + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::system_category());
    if (n == 0) {
      // A read that starts past the new end (a reader that skips ahead) says
      // where it started; the file's own length now is what there was.
      std::uint64_t got = std::uint64_t(at) + done;
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) < got)
        got = std::uint64_t(st.st_size);
      throw EndedEarly(name, got, size);
    }
    done += std::size_t(n);
  }
}

std::string read_exact(int fd, std::uint64_t size, const std::string& name, ReadAt read) {
  std::string bytes(std::size_t(size), '\0');
  read_exact_at(fd, bytes.data(), bytes.size(), 0, name, size, read);
  return bytes;
}

}  // namespace base
