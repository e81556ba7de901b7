/*
 * Rewrites a whole file through a uniquely named temporary file in the same folder, which is
 * flushed and then renamed over the target. Any failing system call becomes a std::system_error.
 */
#include "shell/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace trevallion::shell {

namespace {

std::string temp_name(const std::filesystem::path& file) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
  std::string name(1, '.');
  name.append(file.filename().string()).append(suffix);
  return name;
}

[[noreturn]] void fail(int err, const char* what) { throw std::system_error(err, std::system_category(), what); }

}  // namespace

void replace_file(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  const std::filesystem::path folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::filesystem::path temp;
  int fd = -1;
  // O_EXCL refuses a name that already exists, so a clash draws a new name, for up to eight tries.
  // Any other error ends the loop and leaves errno intact for fail.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = folder / temp_name(file);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail(errno, "cannot create a temporary file");

  int err = 0;
  const char* what = "cannot write";
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n >= 0) done += static_cast<std::size_t>(n);
    else if (errno != EINTR) err = errno;
  }
  // On disk before the move, so a crash leaves the old content or the new.
  if (err == 0 && ::fsync(fd) != 0) err = errno, what = "cannot flush";
  // A close failure keeps the first error if there was one; otherwise it is reported under the
  // "cannot write" message.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), file.c_str()) != 0) err = errno, what = "cannot replace";
  if (err != 0) {
    ::unlink(temp.c_str());
    fail(err, what);
  }
}

}  // namespace trevallion::shell
