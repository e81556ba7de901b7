#pragma once
// The folders that the page's file service may reach: fixed roots given at
// start-up plus folders granted while the program runs. Held in memory only.
#include <filesystem>
#include <set>
#include <shared_mutex>
#include <utility>

#include "shell/app_handle.h"

namespace trevallion::shell {

class FolderScope final : public FileScope {
 public:
  // A root and a grant mean the same: the folder itself, and either its direct
  // entries (recursive false) or everything below it at any depth. Both
  // throw std::runtime_error for a folder that is not an absolute path;
  // adding a folder twice changes nothing.
  void add_root(const std::filesystem::path& folder, bool recursive);
  void grant(const std::filesystem::path& folder, bool recursive) override;

  // Whether `path`, after lexical normalisation ("." and ".." resolved, no
  // file system access), lies in a root or a granted folder. A relative path
  // is never allowed.
  bool allows(const std::filesystem::path& path) const override;

 private:
  std::set<std::pair<std::filesystem::path, bool>> folders_;
  mutable std::shared_mutex mu_;
};

// `path` made lexical: "." and ".." resolved ("/.." stays "/"), repeated and
// trailing separators dropped. Empty for a relative path.
std::filesystem::path normalise_absolute(const std::filesystem::path& path);

}  // namespace trevallion::shell
