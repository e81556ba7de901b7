#pragma once
// The one rule for reading a file chosen from outside: exactly the size it had
// when it was opened, at explicit offsets (the descriptor's own offset neither
// used nor moved). A file that ends before that size fails with EndedEarly.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace base {

// A positioned read like ::pread. The layer's calls take one, so that a
// caller (a test) can hand in its own.
using ReadAt = ssize_t (*)(int fd, void* buffer, std::size_t len, off_t at);

// "{name} ended after N of the M bytes it had when opened".
class EndedEarly : public std::runtime_error {
 public:
  EndedEarly(const std::string& name, std::uint64_t got, std::uint64_t size);
  std::uint64_t got;   // bytes of the file there were, from its start
  std::uint64_t size;  // the size it had when opened
};

// Fills `buffer` with the `len` bytes at `at` of a file of `size` bytes (as
// it had when opened), named `name` in errors; again after EINTR and short
// reads. Throws std::system_error with the errno of a failed read, and
// EndedEarly when the file ends first.
void read_exact_at(int fd, void* buffer, std::size_t len, off_t at, const std::string& name, std::uint64_t size,
                   ReadAt read = ::pread);

// The whole file, exactly `size` bytes from its start.
std::string read_exact(int fd, std::uint64_t size, const std::string& name, ReadAt read = ::pread);

// An open file chosen from outside, as its readers see it: the descriptor
// (not owned), the size it had when opened, its name for errors, and the
// read call (the system's, or a test's in its place).
struct Source {
  int fd = -1;
  std::uint64_t size = 0;
  std::string name;
  ReadAt read = ::pread;

  void read_at(void* buffer, std::size_t len, off_t at) const { read_exact_at(fd, buffer, len, at, name, size, read); }
  std::string read_all() const { return read_exact(fd, size, name, read); }
};

}  // namespace base
