#include "shell/services/file_scope.h"

#include <mutex>
#include <stdexcept>

namespace trevallion::shell {

std::filesystem::path normalise_absolute(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  std::filesystem::path out = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty final element.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

void FolderScope::add_root(const std::filesystem::path& folder, bool recursive) { grant(folder, recursive); }

void FolderScope::grant(const std::filesystem::path& folder, bool recursive) {
  std::filesystem::path normal = normalise_absolute(folder);
  if (normal.empty()) throw std::runtime_error("not an absolute path: " + folder.string());
  std::unique_lock lock(mu_);
  folders_.insert({std::move(normal), recursive});
}

bool FolderScope::allows(const std::filesystem::path& path) const {
  const std::filesystem::path normal = normalise_absolute(path);
  if (normal.empty()) return false;
  std::shared_lock lock(mu_);
  for (const auto& [folder, recursive] : folders_) {
    auto p = normal.begin();
    bool inside = true;
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
      if (p == normal.end() || *p != *f) {
        inside = false;
        break;
      }
    }
    if (!inside) continue;
    // Components of `normal` below the folder: none is the folder itself.
    std::size_t depth = static_cast<std::size_t>(std::distance(p, normal.end()));
    if (depth == 0 || recursive || depth == 1) return true;
  }
  return false;
}

}  // namespace trevallion::shell
