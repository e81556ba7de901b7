#pragma once
// The one notion of "the same file or folder": its device and inode, taken
// from an open descriptor or a name, whatever path led to it.
#include <fcntl.h>
#include <sys/stat.h>

#include <compare>
#include <optional>

namespace base {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

inline FileId file_id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The file open in `fd`; none when it cannot be examined.
inline std::optional<FileId> file_id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return file_id(st);
}

// What `path` names, links followed; none when nothing is there.
inline std::optional<FileId> file_id_of(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return file_id(st);
}

}  // namespace base
