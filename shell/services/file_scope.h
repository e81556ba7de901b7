#pragma once
// The folders that the page's file service may reach: fixed roots given at
// start-up plus folders granted while the program runs. Held in memory only.
#include <filesystem>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "shell/app_handle.h"
#include "shell/plain_name.h"

namespace shell {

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
  // for it (resolve_for_open) lies in a root or granted folder resolved the
  // same way. A relative path is never allowed.
  bool allows(const std::filesystem::path& path) const override;

  // The first two conditions only; no file system access.
  bool allows_lexically(const std::filesystem::path& path) const;

 private:
  std::set<std::pair<std::filesystem::path, bool>> folders() const;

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
