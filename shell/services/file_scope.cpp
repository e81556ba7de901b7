#include "shell/services/file_scope.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

fs::path real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? fs::path(real.get()) : fs::path();
}

fs::path resolve(const fs::path& path, int links) {
  if (!path.is_absolute() || names_no_file(path.native())) return {};
  const std::vector<fs::path> parts(path.begin(), path.end());
  // The longest prefix that resolves; "/" always does.
  std::size_t k = parts.size();
  fs::path base;
  for (; k > 0; --k) {
    fs::path prefix;
    for (std::size_t i = 0; i < k; ++i) prefix /= parts[i];
    base = real_path(prefix);
    if (!base.empty()) break;
  }
  if (base.empty()) return {};
  // A link whose target is missing (or a loop): follow it by hand.
  if (k < parts.size() && !parts[k].empty() && parts[k] != "." && parts[k] != "..") {
    const fs::path entry = base / parts[k];
    struct stat st {};
    if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (links >= kMaxLinks) return {};
      std::error_code ec;
      const fs::path target = fs::read_symlink(entry, ec);
      if (ec) return {};
      fs::path next = target.is_absolute() ? target : base / target;
      for (std::size_t i = k + 1; i < parts.size(); ++i) next /= parts[i];
      return resolve(next, links + 1);
    }
  }
  // The rest does not exist: nothing below it can be a link.
  for (std::size_t i = k; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == ".") continue;
    if (parts[i] == "..")
      base = base.parent_path();
    else
      base /= parts[i];
  }
  return base;
}

// Whether normalised `path` lies in `folder`: the folder itself, a direct
// entry, or (recursive) anything below.
bool inside(const fs::path& folder, bool recursive, const fs::path& path) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  const auto depth = std::distance(p, path.end());
  return depth <= 1 || recursive;
}

}  // namespace

std::string forbidden_path(std::string_view text) {
  std::string out = "forbidden path: ";
  for (char c : text) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

fs::path normalise_absolute(const fs::path& path) {
  if (!path.is_absolute()) return {};
  fs::path out = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty final element.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

fs::path resolve_for_open(const fs::path& path) { return normalise_absolute(resolve(path, 0)); }

void FolderScope::add_root(const fs::path& folder, bool recursive) { grant(folder, recursive); }

void FolderScope::grant(const fs::path& folder, bool recursive) {
  if (names_no_file(folder.native())) throw std::runtime_error(forbidden_path(folder.native()));
  fs::path normal = normalise_absolute(folder);
  if (normal.empty()) throw std::runtime_error("not an absolute path: " + folder.string());
  std::unique_lock lock(mu_);
  folders_.insert({std::move(normal), recursive});
}

std::set<std::pair<fs::path, bool>> FolderScope::folders() const {
  std::shared_lock lock(mu_);
  return folders_;
}

bool FolderScope::allows_lexically(const fs::path& path) const {
  if (names_no_file(path.native())) return false;
  const fs::path normal = normalise_absolute(path);
  if (normal.empty()) return false;
  std::shared_lock lock(mu_);
  for (const auto& [folder, recursive] : folders_)
    if (inside(folder, recursive, normal)) return true;
  return false;
}

bool FolderScope::allows(const fs::path& path) const {
  if (!allows_lexically(path)) return false;
  const fs::path real = resolve_for_open(path);
  if (real.empty()) return false;
  for (const auto& [folder, recursive] : folders()) {
    const fs::path real_folder = resolve_for_open(folder);
    if (!real_folder.empty() && inside(real_folder, recursive, real)) return true;
  }
  return false;
}

}  // namespace shell
