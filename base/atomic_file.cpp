/*
 * Writes files under hidden temporary names and gives each its final name by a replacing rename, a
 * no-replace rename or a link, then flushes the destination folder. A TempFile owns a descriptor
 * of the folder it was made in, the temporary name there, an exclusive flock on the open file, and
 * a placed flag. Its destructor unlinks the name unless a placing call set that flag. The sweep
 * unlinks a matching name only when its lock is free and the name still leads to the file it
 * locked.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "base/file_id.h"
#include "base/folder_list.h"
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
  // One part only: ".jpg" passes, ".tar.gz" and ".a/b" do not.
  return ext.substr(1).find_first_of("./") == std::string_view::npos;
}

// Only EINTR is retried; any other failure returns with no lock held.
void lock(int fd) {
  // A file system without flock gives no lock; sweeps then never remove
  // anything there, since they cannot take one either.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// The sweep of remove_stale_temp_files in the folder `folder` relative to `dirfd`.
std::size_t sweep(int dirfd, std::string_view folder, std::string_view base) {
  // A folder that does not open makes next() answer false at once, so nothing is removed.
  FolderStream listed(dirfd, folder);
  const int dfd = listed.fd();
  std::size_t removed = 0;
  FolderEntry e;
  while (listed.next(e)) {
    if (!is_temp_file_name(e.name, base)) continue;
    const char* name = e.name.data();
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a pipe of that name from blocking; a
    // write-only open is tried when reading is refused, since flock takes either mode.
    UniqueFd fd(::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd && errno == EACCES)
      fd.reset(::openat(dfd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) continue;
    // LOCK_NB makes a live writer's lock fail the test at once, and the fstatat comparison catches
    // a name replaced after the open. The lock ends when fd closes at the end of the iteration.
    struct stat held {
    }, named{};
    // Unheld, and the name still the file that was opened and locked.
    if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && file_id(named) == file_id(held) &&
        ::unlinkat(dfd, name, 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

// Seeded once per thread; base "notes" with ".jpg" gives ".notes.", 16 hex digits, then
// ".tmp.jpg".
std::string temp_file_name(std::string_view base, std::string_view extension) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char digits[kHexDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(rng()));
  std::string name(1, '.');
  name.append(base).append(1, '.').append(digits).append(kTempMark).append(extension);
  return name;
}

bool is_temp_file_name(std::string_view name, std::string_view base) {
  // Shortest possible match, which also keeps every index below in range: base "a" needs 1 + 1 + 1
  // + 16 + 4 = 23 characters.
  if (name.size() < 1 + base.size() + 1 + kHexDigits + kTempMark.size()) return false;
  if (name.front() != '.' || name.substr(1, base.size()) != base) return false;
  std::string_view rest = name.substr(1 + base.size());
  if (rest.front() != '.') return false;
  for (std::size_t i = 1; i <= kHexDigits; ++i)
    if (!is_hex_digit(rest[i])) return false;
  rest.remove_prefix(1 + kHexDigits);
  if (!rest.starts_with(kTempMark)) return false;
  // What follows ".tmp" must be empty or a single extension.
  return is_extension(rest.substr(kTempMark.size()));
}

void flush_folder(int dirfd, const DiskSync& sync) {
  const int flags = ::fcntl(dirfd, F_GETFL);
  if (flags < 0) fail(errno, "cannot flush the folder");
  UniqueFd opened;
  int fd = dirfd;
  // An O_PATH descriptor cannot be synced itself, so the folder is reopened through it.
  if (flags & O_PATH) {
    opened = open_folder(dirfd, ".");
    if (!opened) fail(errno, "cannot flush the folder");
    fd = opened.get();
  }
  if (sync.folder(fd) != 0) fail(errno, "cannot flush the folder");
}

TempFile::TempFile(const fs::path& folder, std::string_view base, std::string_view extension, unsigned mode,
                   DiskSync sync)
    : dir_(open_folder(AT_FDCWD, folder.empty() ? "." : folder.c_str())), sync_(std::move(sync)) {
  if (!dir_) fail(errno, "cannot create a temporary file");
  create(base, extension, mode);
  path_ = folder / name_;
}

// Reopened through ".", so this object owns its own descriptor whatever becomes of `dirfd`.
TempFile::TempFile(int dirfd, std::string_view base, std::string_view extension, unsigned mode, DiskSync sync)
    : dir_(open_folder(dirfd, ".")), sync_(std::move(sync)) {
  if (!dir_) fail(errno, "cannot create a temporary file");
  create(base, extension, mode);
  path_ = name_;
}

void TempFile::create(std::string_view base, std::string_view extension, unsigned mode) {
  if (!is_extension(extension)) fail(EINVAL, "cannot create a temporary file");
  // EEXIST is a clash of random names and takes a fresh one, up to eight tries; any other error
  // clears name_ first, so the destructor never unlinks a name it did not create.
  for (int attempt = 0; attempt < 8; ++attempt) {
    name_ = temp_file_name(base, extension);
    fd_.reset(::openat(dir_.get(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
    if (!fd_) {
      if (errno == EEXIST) continue;
      const int err = errno;
      name_.clear();
      fail(err, "cannot create a temporary file");
    }
    lock(fd_.get());
    // A sweep may have taken the new file for a stale one before it was
    // locked; it is gone then, and a fresh name is taken.
    struct stat st {};
    // A link count of zero means a sweep unlinked it; closing drops that inode and the loop tries
    // again.
    if (::fstat(fd_.get(), &st) == 0 && st.st_nlink > 0) return;
    fd_.reset();
  }
  name_.clear();
  fail(EEXIST, "cannot create a temporary file");
}

// name_ stays empty, so the destructor unlinks nothing and only place_new's linkat branch can name
// it.
TempFile TempFile::unnamed(int dirfd, unsigned mode, DiskSync sync) {
  TempFile t(std::move(sync));
  t.fd_.reset(::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!t.fd_) fail(errno, "cannot create a temporary file");
  return t;
}

// The source is left with no name and marked placed, so its destructor unlinks nothing.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      dir_(std::move(other.dir_)),
      name_(std::exchange(other.name_, {})),
      path_(std::exchange(other.path_, {})),
      placed_(std::exchange(other.placed_, true)),
      sync_(std::move(other.sync_)) {}

TempFile::~TempFile() {
  // The body runs before fd_ closes, so the lock is still held while the name is removed.
  if (!placed_ && !name_.empty()) ::unlinkat(dir_.get(), name_.c_str(), 0);
}

void TempFile::write(std::string_view bytes) {
  if (const int err = base::write_all(fd_.get(), bytes.data(), bytes.size())) fail(err, "cannot write");
}

void TempFile::flush() {
  if (sync_.file(fd_.get()) != 0) fail(errno, "cannot flush");
}

void TempFile::replace(const fs::path& target) {
  // An unnamed or moved-from file has no name to rename.
  if (name_.empty()) fail(EINVAL, "cannot replace");
  const fs::path folder = target.parent_path();
  const UniqueFd to = open_folder(AT_FDCWD, folder.empty() ? "." : folder.c_str());
  if (!to) fail(errno, "cannot replace");
  if (::renameat(dir_.get(), name_.c_str(), to.get(), target.filename().c_str()) != 0) fail(errno, "cannot replace");
  // Set right after the rename, so a folder flush that throws leaves the destructor nothing to
  // unlink; closing fd_ ends the lock.
  placed_ = true;
  fd_.reset();
  flush_folder(to.get(), sync_);
}

void TempFile::replace_at(const std::string& name) {
  if (name_.empty()) fail(EINVAL, "cannot replace");
  if (::renameat(dir_.get(), name_.c_str(), dir_.get(), name.c_str()) != 0) fail(errno, "cannot replace");
  placed_ = true;
  fd_.reset();
  flush_folder(dir_.get(), sync_);
}

void TempFile::place_new(int dirfd, const std::string& name, bool flush_folder) {
  if (name_.empty()) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
    // The /proc link with AT_SYMLINK_FOLLOW gives the O_TMPFILE inode its first name, failing with
    // EEXIST rather than replacing.
    if (::linkat(AT_FDCWD, self, dirfd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) fail(errno, "cannot place");
  } else if (::renameat2(dir_.get(), name_.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) fail(errno, "cannot place");
    // No no-replace rename on this file system: a link never replaces either.
    if (::linkat(dir_.get(), name_.c_str(), dirfd, name.c_str(), 0) != 0) fail(errno, "cannot place");
    ::unlinkat(dir_.get(), name_.c_str(), 0);
  }
  placed_ = true;
  fd_.reset();
  // The parameter hides the function of the same name, hence base::.
  if (flush_folder) base::flush_folder(dirfd, sync_);
}

std::size_t remove_stale_temp_files(const fs::path& folder, std::string_view base) {
  return sweep(AT_FDCWD, folder.empty() ? std::string_view(".") : std::string_view(folder.native()), base);
}

std::size_t remove_stale_temp_files(int dirfd, std::string_view base) { return sweep(dirfd, ".", base); }

void replace_file(const fs::path& file, std::string_view bytes, unsigned mode, const DiskSync& sync) {
  const fs::path folder = file.parent_path();
  const UniqueFd dirfd = open_folder(AT_FDCWD, folder.empty() ? "." : folder.c_str());
  if (!dirfd) fail(errno, "cannot create a temporary file");
  replace_file_at(dirfd.get(), file.filename().string(), bytes, mode, sync);
}

void replace_file_at(int dirfd, const std::string& name, std::string_view bytes, unsigned mode, const DiskSync& sync) {
  // The target's name is the base, so leftovers of killed writers of this target go first; a throw
  // before the rename leaves the target as it was and the destructor removes the temporary file.
  remove_stale_temp_files(dirfd, name);
  TempFile temp(dirfd, name, {}, mode, sync);
  temp.write(bytes);
  // On disk before the move, so a crash leaves the old content or the new.
  temp.flush();
  temp.replace_at(name);
}

void append_to_file(const fs::path& file, std::string_view bytes) {
  // O_APPEND puts each write at the current end; a missing file is created with 0666 less the
  // creation mask.
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) fail(errno, "cannot open");
  if (const int err = write_all(fd.get(), bytes.data(), bytes.size())) fail(err, "cannot write");
}

}  // namespace base
