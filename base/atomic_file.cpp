#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"

namespace base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMark = ".tmp";
constexpr std::size_t kHexDigits = 16;
constexpr std::size_t kMaxExtension = 32;

[[noreturn]] void fail(int err, const char* what) { throw std::system_error(err, std::system_category(), what); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "" or "." followed by anything but separators and dots, as path::extension() gives.
bool is_extension(std::string_view ext) {
  if (ext.empty()) return true;
  if (ext.size() > kMaxExtension || ext.front() != '.') return false;
  return ext.substr(1).find_first_of("./") == std::string_view::npos;
}

void lock(int fd) {
  // A file system without flock gives no lock; sweeps then never remove
  // anything there, since they cannot take one either.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string temp_file_name(std::string_view base, std::string_view extension) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char digits[kHexDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(rng()));
  std::string name(1, '.');
  name.append(base).append(1, '.').append(digits).append(kTempMark).append(extension);
  return name;
}

bool is_temp_file_name(std::string_view name, std::string_view base) {
  if (name.size() < 1 + base.size() + 1 + kHexDigits + kTempMark.size()) return false;
  if (name.front() != '.' || name.substr(1, base.size()) != base) return false;
  std::string_view rest = name.substr(1 + base.size());
  if (rest.front() != '.') return false;
  for (std::size_t i = 1; i <= kHexDigits; ++i)
    if (!is_hex_digit(rest[i])) return false;
  rest.remove_prefix(1 + kHexDigits);
  if (!rest.starts_with(kTempMark)) return false;
  return is_extension(rest.substr(kTempMark.size()));
}

TempFile::TempFile(const fs::path& folder, std::string_view base, std::string_view extension, unsigned mode) {
  create(folder, AT_FDCWD, base, extension, mode);
}

TempFile::TempFile(int dirfd, std::string_view base, std::string_view extension, unsigned mode) {
  dir_fd_ = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dir_fd_ < 0) fail(errno, "cannot create a temporary file");
  create({}, dir_fd_, base, extension, mode);
}

void TempFile::create(const fs::path& folder, int dirfd, std::string_view base, std::string_view extension,
                      unsigned mode) {
  if (!is_extension(extension)) fail(EINVAL, "cannot create a temporary file");
  for (int attempt = 0; attempt < 8; ++attempt) {
    path_ = folder / temp_file_name(base, extension);
    fd_ = ::openat(dirfd, path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ < 0) {
      if (errno == EEXIST) continue;
      const int err = errno;
      path_.clear();
      fail(err, "cannot create a temporary file");
    }
    lock(fd_);
    // A sweep may have taken the new file for a stale one before it was
    // locked; it is gone then, and a fresh name is taken.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink > 0) return;
    close_fd();
  }
  path_.clear();
  fail(EEXIST, "cannot create a temporary file");
}

TempFile TempFile::unnamed(int dirfd, unsigned mode) {
  TempFile t;
  t.fd_ = ::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  if (t.fd_ < 0) fail(errno, "cannot create a temporary file");
  return t;
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      path_(std::move(other.path_)),
      placed_(other.placed_) {
  other.path_.clear();
  other.placed_ = true;
}

TempFile::~TempFile() {
  if (!placed_ && !path_.empty()) ::unlinkat(folder(), path_.c_str(), 0);
  close_fd();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

int TempFile::folder() const { return dir_fd_ >= 0 ? dir_fd_ : AT_FDCWD; }

void TempFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TempFile::write(std::string_view bytes) {
  if (const int err = base::write_all(fd_, bytes.data(), bytes.size())) fail(err, "cannot write");
}

void TempFile::flush() {
  if (::fdatasync(fd_) != 0) fail(errno, "cannot flush");
}

void TempFile::replace(const fs::path& target) {
  if (path_.empty()) fail(EINVAL, "cannot replace");
  if (::renameat(folder(), path_.c_str(), AT_FDCWD, target.c_str()) != 0) fail(errno, "cannot replace");
  placed_ = true;
  close_fd();
}

void TempFile::replace_at(const std::string& name) {
  if (path_.empty()) fail(EINVAL, "cannot replace");
  if (::renameat(folder(), path_.c_str(), folder(), name.c_str()) != 0) fail(errno, "cannot replace");
  placed_ = true;
  close_fd();
}

void TempFile::place_new(int dirfd, const std::string& name, bool flush_folder) {
  if (path_.empty()) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, self, dirfd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) fail(errno, "cannot place");
  } else if (::renameat2(folder(), path_.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno, "cannot place");
    // No no-replace rename on this file system: a link never replaces either.
    if (::linkat(folder(), path_.c_str(), dirfd, name.c_str(), 0) != 0) fail(errno, "cannot place");
    ::unlinkat(folder(), path_.c_str(), 0);
  }
  placed_ = true;
  close_fd();
  if (flush_folder) ::fsync(dirfd);  // the new name itself on disk; a folder that cannot be flushed keeps it in memory
}

std::size_t remove_stale_temp_files(const fs::path& folder, std::string_view base) {
  const base::UniqueFd dfd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dfd ? remove_stale_temp_files(dfd.get(), base) : 0;
}

std::size_t remove_stale_temp_files(int dirfd, std::string_view base) {
  const int listed = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (!dir) {
    ::close(listed);
    return 0;
  }
  const int dfd = ::dirfd(dir);
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temp_file_name(e->d_name, base)) continue;
    int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
      fd = ::openat(dfd, e->d_name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    // Unheld, and the name still the file that was opened and locked.
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && ::unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

void replace_file(const fs::path& file, std::string_view bytes, unsigned mode) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const base::UniqueFd dirfd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) fail(errno, "cannot create a temporary file");
  replace_file_at(dirfd.get(), file.filename().string(), bytes, mode);
}

void replace_file_at(int dirfd, const std::string& name, std::string_view bytes, unsigned mode) {
  remove_stale_temp_files(dirfd, name);
  TempFile temp(dirfd, name, {}, mode);
  temp.write(bytes);
  // On disk before the move, so a crash leaves the old content or the new.
  temp.flush();
  temp.replace_at(name);
}

}  // namespace base
