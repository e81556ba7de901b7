#include "src/commands/gallery/folder_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/unique_fd.h"
#include "base/plain_name.h"

namespace trevallion::gallery {

long count_entries_at(int dirfd, const std::string& name, int& open_error) {
  if (base::names_no_file(name)) {
    open_error = ENOENT;
    return -1;
  }
  const base::UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    open_error = errno;
    return -1;
  }
  // getdents64 straight into a stack buffer: no DIR allocation per folder.
  alignas(8) char buf[8192];
  long count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct linux_dirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
      };
      const auto* d = reinterpret_cast<const linux_dirent64*>(buf + at);
      const char* nm = d->d_name;
      if (!(nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0)))) ++count;
      at += d->d_reclen;
    }
  }
  return count;
}

FolderScan::FolderScan(const std::filesystem::path& folder) : folder_(folder) {
  if (base::names_no_file(folder.native())) {
    open_error_ = ENOENT;
    return;
  }
  dir_ = ::opendir(folder.c_str());
  if (!dir_) open_error_ = errno;
}

FolderScan::~FolderScan() {
  if (dir_) ::closedir(dir_);
}

bool FolderScan::next() {
  if (!dir_) return false;
  for (;;) {
    errno = 0;
    entry_ = ::readdir(dir_);
    if (!entry_) {
      read_error_ = errno;
      return false;
    }
    const char* n = entry_->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    return true;
  }
}

int FolderScan::followed_type() const {
  if (entry_->d_type != DT_LNK && entry_->d_type != DT_UNKNOWN) return entry_->d_type;
  struct stat st {};
  if (::fstatat(::dirfd(dir_), entry_->d_name, &st, 0) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_UNKNOWN;
}

bool FolderScan::is_directory() const { return followed_type() == DT_DIR; }
bool FolderScan::is_regular_file() const { return followed_type() == DT_REG; }

}  // namespace trevallion::gallery
