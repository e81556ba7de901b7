#pragma once
// The folders that the page's file service may reach: fixed roots given at
// start-up plus folders granted while the program runs. Held in memory only.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_handle.h"
#include "shell/plain_name.h"

namespace shell {

// A file descriptor closed with its owner.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A path of the scope as the system reached it, held by descriptors: the
// work on it needs no name looked up again.
struct ScopedEntry {
  OwnedFd folder;    // the folder holding the entry (O_PATH)
  std::string name;  // its name there, with every link followed ("." for "/")
  OwnedFd file;      // the entry opened as asked; closed when it is missing or could not be opened
  int error = 0;     // why `file` is not open, or the error that stopped the walk early
  bool exists = false;
  mode_t type = 0;  // the entry's file type (st_mode) when it exists
  // The path's last name was a link, met in `link_folder` as `link_name`
  // (whose place in the scope was checked too).
  bool through_link = false;
  OwnedFd link_folder;
  std::string link_name;
};

class FolderScope final : public FileScope {
 public:
  // A root and a grant mean the same: the folder itself, and either its direct
  // entries (recursive false) or everything below it at any depth. Both
  // throw std::runtime_error for a folder that is not an absolute path or
  // holds a NUL; adding a folder twice changes nothing.
  void add_root(const std::filesystem::path& folder, bool recursive);
  void grant(const std::filesystem::path& folder, bool recursive) override;

  // Whether the page may reach `path`: it holds no NUL, it lies in a root or
  // granted folder after lexical normalisation, and the file the system opens
  // for it lies in a root or granted folder resolved the same way. A relative
  // path is never allowed.
  bool allows(const std::filesystem::path& path) const override;

  // The first two conditions only; no file system access.
  bool allows_lexically(const std::filesystem::path& path) const;

  // What to do with the entry once reached.
  struct Open {
    int flags = -1;             // open(2) flags for `file`; -1 leaves it closed
    mode_t mode = 0;            // with O_CREAT
    bool make_folders = false;  // missing folders on the way are created (after the check)
    bool keep_link = false;     // a last name that is a link must itself lie in the scope
  };

  // `path` resolved once, component by component from "/" with every name
  // opened without following it: a link is read and its target walked on,
  // so the entry reached is where the system would land, and it is checked
  // against the scope before anything is made or opened. Nullopt when the
  // page may not reach it (as allows()). The entry is opened from the folder
  // descriptor without following links; a name swapped in the meantime
  // makes the walk start again.
  std::optional<ScopedEntry> open(const std::filesystem::path& path, const Open& how) const;

 private:
  std::set<std::pair<std::filesystem::path, bool>> folders() const;
  bool covers_resolved(const std::filesystem::path& real) const;

  std::set<std::pair<std::filesystem::path, bool>> folders_;
  mutable std::shared_mutex mu_;
};

// `path` made lexical: "." and ".." resolved ("/.." stays "/"), repeated and
// trailing separators dropped. Empty for a relative path.
std::filesystem::path normalise_absolute(const std::filesystem::path& path);

// The path the system reaches for `path`: the longest prefix that exists with
// every link followed (realpath), a link among the missing rest followed as
// well (a link to a file not made yet), the remaining names added lexically.
// Empty for a relative path, a path holding a NUL, or a loop of links.
std::filesystem::path resolve_for_open(const std::filesystem::path& path);

// "forbidden path: <text>", a NUL in the text shown as "\0".
std::string forbidden_path(std::string_view text);

}  // namespace shell
