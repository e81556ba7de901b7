#include "shell/services/file_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit
constexpr int kWalks = 8;      // walks of one path while its names keep changing under it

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

// The names of a path in order, empty ones and "." dropped.
std::deque<std::string> names_of(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// The target of the link open as `fd` (O_PATH | O_NOFOLLOW); false with errno set.
bool read_link(int fd, std::string& target) {
  target.resize(256);
  for (;;) {
    const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return true;
    }
    target.resize(target.size() * 2);
  }
}

OwnedFd duplicate(const OwnedFd& fd) { return OwnedFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)); }

// A folder reached by the walk, or the final entry.
struct Step {
  OwnedFd fd;
  fs::path real;
  struct stat st {};
};

enum class Walked { entry, forbidden, again };

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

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

bool FolderScope::allows(const fs::path& path) const { return open(path, Open{}).has_value(); }

namespace {

using Folders = std::vector<std::pair<fs::path, bool>>;

bool covered(const Folders& real_folders, const fs::path& real) {
  for (const auto& [folder, recursive] : real_folders)
    if (inside(folder, recursive, real)) return true;
  return false;
}

// `base` with the names still to walk added lexically: where they would lead
// if none of them is a link (the rest of the path does not exist yet).
fs::path with_rest(const fs::path& base, const std::string& name, const std::deque<std::string>& rest) {
  fs::path out = base / name;
  for (const std::string& n : rest) out /= n;
  return normalise_absolute(out);
}

// One walk of `path` from "/"; again when a name changed between two looks.
Walked walk(const fs::path& path, const FolderScope::Open& how, const Folders& scope, ScopedEntry& out) {
  std::deque<std::string> pending = names_of(path.native());
  std::vector<Step> stack;
  stack.push_back({OwnedFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), fs::path("/")});
  if (!stack.back().fd || ::fstat(stack.back().fd.get(), &stack.back().st) != 0) {
    out.error = errno;
    return covered(scope, normalise_absolute(path)) ? Walked::entry : Walked::forbidden;
  }
  int links = 0;
  fs::path link_real;
  std::string missing;  // the last name, not there
  fs::path real;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const bool last = pending.empty();
    Step& here = stack.back();
    OwnedFd fd(::openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    int err = fd ? 0 : errno;
    if (fd && ::fstat(fd.get(), &st) != 0) {
      err = errno;
      fd = OwnedFd();
    }
    if (!fd) {
      real = with_rest(here.real, name, pending);
      // Nothing is made, and no error told, before the place is known to be in scope.
      if (!covered(scope, real)) return Walked::forbidden;
      if (err == ENOENT && how.make_folders) {
        if (::mkdirat(here.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
          out.error = errno;
          break;
        }
        pending.push_front(std::move(name));  // looked at again: it may be anything by now
        continue;
      }
      if (err == ENOENT && last) {
        missing = std::move(name);
        break;
      }
      out.error = err;
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return Walked::forbidden;
      std::string target;
      if (!read_link(fd.get(), target)) return Walked::again;  // replaced since it was opened
      if (last && !out.through_link) {
        out.through_link = true;
        out.link_folder = duplicate(here.fd);
        out.link_name = name;
        link_real = here.real / name;
      }
      if (target.starts_with('/')) stack.resize(1);
      std::deque<std::string> names = names_of(target);
      pending.insert(pending.begin(), names.begin(), names.end());
      continue;
    }
    if (!last && !S_ISDIR(st.st_mode)) {
      real = with_rest(here.real, name, pending);
      if (!covered(scope, real)) return Walked::forbidden;
      out.error = ENOTDIR;
      break;
    }
    fs::path next = here.real / name;
    stack.push_back({std::move(fd), std::move(next), st});
  }

  if (out.error != 0) {
    out.folder = duplicate(stack.back().fd);
    return Walked::entry;
  }
  struct stat reached {};
  if (!missing.empty()) {
    out.folder = std::move(stack.back().fd);
    out.name = std::move(missing);
  } else if (stack.size() == 1) {
    real = "/";
    out.folder = std::move(stack.back().fd);
    out.name = ".";
    out.exists = true;
    reached = stack.back().st;
  } else {
    real = stack.back().real;
    reached = stack.back().st;
    out.name = real.filename().string();
    out.folder = std::move(stack[stack.size() - 2].fd);
    out.exists = true;
  }
  if (!covered(scope, real)) return Walked::forbidden;
  if (out.through_link && how.keep_link && !covered(scope, link_real)) return Walked::forbidden;

  if (out.exists) out.type = reached.st_mode & S_IFMT;
  if (how.flags < 0) return Walked::entry;
  if (!out.exists && !(how.flags & O_CREAT)) {
    out.error = ENOENT;
    return Walked::entry;
  }
  out.file = OwnedFd(::openat(out.folder.get(), out.name.c_str(), how.flags | O_NOFOLLOW | O_CLOEXEC, how.mode));
  if (!out.file) {
    if (errno == ELOOP || (errno == ENOENT && out.exists)) return Walked::again;
    out.error = errno;
    return Walked::entry;
  }
  struct stat opened {};
  if (::fstat(out.file.get(), &opened) != 0) {
    out.error = errno;
    out.file = OwnedFd();
    return Walked::entry;
  }
  // The entry walked to, not one put in its place since.
  if (out.exists && (opened.st_dev != reached.st_dev || opened.st_ino != reached.st_ino)) return Walked::again;
  out.exists = true;
  out.type = opened.st_mode & S_IFMT;
  return Walked::entry;
}

}  // namespace

std::optional<ScopedEntry> FolderScope::open(const fs::path& path, const Open& how) const {
  if (!allows_lexically(path)) return std::nullopt;
  Folders real_folders;
  for (const auto& [folder, recursive] : folders()) {
    fs::path real = resolve_for_open(folder);
    if (!real.empty()) real_folders.emplace_back(std::move(real), recursive);
  }
  for (int attempt = 0;; ++attempt) {
    ScopedEntry entry;
    switch (walk(path, how, real_folders, entry)) {
      case Walked::entry: return entry;
      case Walked::forbidden: return std::nullopt;
      case Walked::again:
        if (attempt + 1 < kWalks) break;
        entry = ScopedEntry();
        entry.error = ELOOP;
        return entry;
    }
  }
}

}  // namespace shell
