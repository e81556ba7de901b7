#pragma once
// The folders that the page's file service may reach: fixed roots given at
// start-up plus folders granted while the program runs. Held in memory only.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/plain_name.h"
#include "base/unique_fd.h"
#include "shell/app_handle.h"

namespace shell {

// A path of the scope as the system reached it, held by descriptors: the
// work on it needs no name looked up again.
struct ScopedEntry {
  base::UniqueFd folder;  // the folder holding the entry (O_PATH)
  std::string name;       // its name there, with every link followed ("." for "/")
  base::UniqueFd file;    // the entry opened as asked; closed when it is missing or could not be opened
  int error = 0;          // why `file` is not open, or the error that stopped the walk early
  bool exists = false;
  mode_t type = 0;  // the entry's file type (st_mode) when it exists
  // The path's last name was a link, met in `link_folder` as `link_name`
  // (whose place in the scope was checked too).
  bool through_link = false;
  base::UniqueFd link_folder;
  std::string link_name;
};

class FolderScope final : public FileScope {
 public:
  FolderScope();
  ~FolderScope() override;

  // A root and a grant mean the same: the folder itself, and either its direct
  // entries (recursive false) or everything below it at any depth. The folder
  // is opened there and then (links followed) and known from then on by its
  // device and inode; one not there yet is opened once it is, and until then
  // stands for the names it would get. Both throw std::runtime_error for a
  // folder that is not an absolute path or holds a NUL; adding a folder twice
  // changes nothing.
  void add_root(const std::filesystem::path& folder, bool recursive);
  void grant(const std::filesystem::path& folder, bool recursive) override;

  // Whether the page may reach `path`: it holds no NUL, it lies in a root or
  // granted folder after lexical normalisation, and the walk of open() reaches
  // it through a root or granted folder. A relative path is never allowed.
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
  // opened without following it: a link is read and its target walked on (an
  // absolute one from "/", a relative one from the link's folder), ".." goes
  // back to the folder walked before, and from a missing name on the rest is
  // taken by its names. The entry is covered when a root or granted folder is
  // among the folders walked to it (itself, its folder, or for a recursive one
  // any folder on the way); that is known before anything is made or opened.
  // Nullopt when the page may not reach it (as allows()). The entry is opened
  // from the folder descriptor without following links; a name swapped in the
  // meantime makes the walk start again.
  std::optional<ScopedEntry> open(const std::filesystem::path& path, const Open& how) const;

  struct Folder;  // one root or grant
  struct Anchor;  // where one stands in the file system, for one walk

 private:
  std::vector<Anchor> anchors() const;

  std::vector<std::unique_ptr<Folder>> folders_;
  mutable std::shared_mutex mu_;
};

// "forbidden path: <text>", a NUL in the text shown as "\0".
std::string forbidden_path(std::string_view text);

}  // namespace shell
