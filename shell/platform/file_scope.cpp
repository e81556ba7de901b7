#include "shell/platform/file_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "base/file_id.h"

namespace shell {

namespace fs = std::filesystem;

struct FolderScope::Folder {
  fs::path path;  // as granted, made lexical
  bool recursive = false;
  base::UniqueFd fd;  // O_PATH, links followed; closed while the folder is not there
  base::FileId id;
};

// A root or grant for one walk: the folder's own identity, or for a folder not
// there yet the identity of the nearest folder above it that is there and the
// names that lead from it to the folder.
struct FolderScope::Anchor {
  base::FileId id;
  std::vector<std::string> missing;
  bool recursive = false;
};

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit
constexpr int kWalks = 8;      // walks of one path while its names keep changing under it

// `path` made lexical: "." and ".." resolved ("/.." stays "/"), repeated and
// trailing separators dropped. Empty for a relative path.
fs::path normalise_absolute(const fs::path& path) {
  if (!path.is_absolute()) return {};
  fs::path out = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty final element.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Whether normalised `path` lies in `folder` by its names: the folder itself,
// a direct entry, or (recursive) anything below.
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

base::UniqueFd duplicate(const base::UniqueFd& fd) { return base::UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)); }

// A folder reached by the walk, or the final entry.
struct Step {
  base::UniqueFd fd;
  struct stat st {};
  std::string name;  // the name it was entered by ("" for "/")
};

// One place on the way from "/" to an entry: a folder or entry walked (known
// by its identity), or a name that is not there (known by its name only).
struct Place {
  const struct stat* st;  // null for a name not there
  std::string_view name;
};

using Chain = std::vector<Place>;
using Anchors = std::vector<FolderScope::Anchor>;

Chain chain_of(const std::vector<Step>& stack) {
  Chain chain;
  chain.reserve(stack.size() + 1);
  for (const Step& s : stack) chain.push_back({&s.st, s.name});
  return chain;
}

// `chain` with the names of `rest` added as they would lead if none of them
// is a link (they are not there).
Chain& add_rest(Chain& chain, const std::deque<std::string>& rest) {
  for (const std::string& n : rest) {
    if (n != "..")
      chain.push_back({nullptr, n});
    else if (chain.size() > 1)
      chain.pop_back();
  }
  return chain;
}

// The places of `stack`, then the name `missing` that is not there and the rest.
Chain chain_missing(const std::vector<Step>& stack, std::string_view missing, const std::deque<std::string>& rest) {
  Chain chain = chain_of(stack);
  chain.push_back({nullptr, missing});
  return add_rest(chain, rest);
}

// Whether the last place of `chain` lies in a root or granted folder: the
// folder is on the chain, and the entry is the folder itself, one of its
// entries, or (recursive) anything below.
bool covered(const Anchors& anchors, const Chain& chain) {
  const std::size_t last = chain.size() - 1;
  for (const FolderScope::Anchor& a : anchors) {
    for (std::size_t i = 0; i + a.missing.size() <= last; ++i) {
      const struct stat* st = chain[i].st;
      if (!st || base::file_id(*st) != a.id) continue;
      bool same = true;
      for (std::size_t k = 0; k < a.missing.size() && same; ++k) same = chain[i + 1 + k].name == a.missing[k];
      const std::size_t folder = i + a.missing.size();
      if (same && (a.recursive || last - folder <= 1)) return true;
    }
  }
  return false;
}

enum class Walked { entry, forbidden, again };

// One walk of `path` from "/"; again when a name changed between two looks.
Walked walk(const fs::path& path, const FolderScope::Open& how, const Anchors& scope, ScopedEntry& out) {
  std::deque<std::string> pending = names_of(path.native());
  std::vector<Step> stack;
  stack.push_back({base::UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, ""});
  if (!stack.back().fd || ::fstat(stack.back().fd.get(), &stack.back().st) != 0) {
    out.error = errno;
    return Walked::entry;
  }
  int links = 0;
  bool link_covered = false;
  std::string missing;  // the last name, not there
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == "..") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const bool last = pending.empty();
    const Step& here = stack.back();
    base::UniqueFd fd(::openat(here.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    int err = fd ? 0 : errno;
    if (fd && ::fstat(fd.get(), &st) != 0) {
      err = errno;
      fd.reset();
    }
    if (!fd) {
      // Nothing is made, and no error told, before the place is known to be in scope.
      if (!covered(scope, chain_missing(stack, name, pending))) return Walked::forbidden;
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
        link_covered = covered(scope, chain_missing(stack, name, {}));
      }
      if (target.starts_with('/')) stack.resize(1);
      std::deque<std::string> names = names_of(target);
      pending.insert(pending.begin(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
      continue;
    }
    if (!last && !S_ISDIR(st.st_mode)) {
      Chain chain = chain_of(stack);
      chain.push_back({&st, name});
      if (!covered(scope, add_rest(chain, pending))) return Walked::forbidden;
      out.error = ENOTDIR;
      break;
    }
    stack.push_back({std::move(fd), st, std::move(name)});
  }

  if (out.error != 0) {
    out.folder = duplicate(stack.back().fd);
    return Walked::entry;
  }
  if (!covered(scope, missing.empty() ? chain_of(stack) : chain_missing(stack, missing, {}))) return Walked::forbidden;
  if (out.through_link && how.keep_link && !link_covered) return Walked::forbidden;
  if (!missing.empty()) {
    out.folder = std::move(stack.back().fd);
    out.name = std::move(missing);
  } else if (stack.size() == 1) {
    out.exists = true;
    out.folder = std::move(stack.back().fd);
    out.name = ".";
  } else {
    out.exists = true;
    out.folder = std::move(stack[stack.size() - 2].fd);
    out.name = stack.back().name;
  }

  const struct stat reached = stack.back().st;
  if (out.exists) out.type = reached.st_mode & S_IFMT;
  if (how.flags < 0) return Walked::entry;
  if (!out.exists && !(how.flags & O_CREAT)) {
    out.error = ENOENT;
    return Walked::entry;
  }
  out.file.reset(::openat(out.folder.get(), out.name.c_str(), how.flags | O_NOFOLLOW | O_CLOEXEC, how.mode));
  if (!out.file) {
    if (errno == ELOOP || (errno == ENOENT && out.exists)) return Walked::again;
    out.error = errno;
    return Walked::entry;
  }
  struct stat opened {};
  if (::fstat(out.file.get(), &opened) != 0) {
    out.error = errno;
    out.file.reset();
    return Walked::entry;
  }
  // The entry walked to, not one put in its place since.
  if (out.exists && base::file_id(opened) != base::file_id(reached)) return Walked::again;
  out.exists = true;
  out.type = opened.st_mode & S_IFMT;
  return Walked::entry;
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

namespace {

bool held(const FolderScope::Folder& folder) {
  struct stat st {};
  return folder.fd && ::fstat(folder.fd.get(), &st) == 0 && st.st_nlink > 0;
}

// Opens the folder of a root or grant, links followed; false when it is not there.
bool open_folder(FolderScope::Folder& folder) {
  base::UniqueFd fd(::open(folder.path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return false;
  folder.fd = std::move(fd);
  folder.id = base::file_id(st);
  return true;
}

// The anchor of a folder not there: the nearest folder above it that is, and
// the names from there on.
FolderScope::Anchor missing_anchor(const FolderScope::Folder& folder) {
  FolderScope::Anchor a;
  a.recursive = folder.recursive;
  fs::path above = folder.path;
  std::vector<std::string> names;
  for (;;) {
    if (above.has_relative_path()) {
      names.push_back(above.filename().string());
      above = above.parent_path();
    }
    base::UniqueFd fd(::open(above.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if ((fd && ::fstat(fd.get(), &st) == 0) || !above.has_relative_path()) {
      a.id = base::file_id(st);
      break;
    }
  }
  a.missing.assign(names.rbegin(), names.rend());
  return a;
}

}  // namespace

FolderScope::FolderScope() = default;
FolderScope::~FolderScope() = default;

void FolderScope::add_root(const fs::path& folder, bool recursive) { grant(folder, recursive); }

void FolderScope::grant(const fs::path& folder, bool recursive) {
  if (base::names_no_file(folder.native())) throw std::runtime_error(forbidden_path(folder.native()));
  fs::path normal = normalise_absolute(folder);
  if (normal.empty()) throw std::runtime_error("not an absolute path: " + folder.string());
  auto added = std::make_unique<Folder>();
  added->path = std::move(normal);
  added->recursive = recursive;
  open_folder(*added);
  std::unique_lock lock(mu_);
  for (const auto& f : folders_)
    if (f->path == added->path && f->recursive == recursive) return;
  folders_.push_back(std::move(added));
}

bool FolderScope::allows_lexically(const fs::path& path) const {
  if (base::names_no_file(path.native())) return false;
  const fs::path normal = normalise_absolute(path);
  if (normal.empty()) return false;
  std::shared_lock lock(mu_);
  for (const auto& f : folders_)
    if (inside(f->path, f->recursive, normal)) return true;
  return false;
}

bool FolderScope::allows(const fs::path& path) const { return open(path, Open{}).has_value(); }

std::vector<FolderScope::Anchor> FolderScope::anchors() const {
  {
    std::shared_lock lock(mu_);
    std::vector<Anchor> out;
    out.reserve(folders_.size());
    bool all_held = true;
    for (const auto& f : folders_) {
      if (!held(*f)) {
        all_held = false;
        break;
      }
      out.push_back({f->id, {}, f->recursive});
    }
    if (all_held) return out;
  }
  // A folder not there at its grant, or removed since: opened again by its
  // name, or stood for by the names it would get.
  std::unique_lock lock(mu_);
  std::vector<Anchor> out;
  out.reserve(folders_.size());
  for (const auto& f : folders_) {
    if (!held(*f) && !open_folder(*f)) {
      f->fd.reset();
      out.push_back(missing_anchor(*f));
      continue;
    }
    out.push_back({f->id, {}, f->recursive});
  }
  return out;
}

std::optional<ScopedEntry> FolderScope::open(const fs::path& path, const Open& how) const {
  if (!allows_lexically(path)) return std::nullopt;
  const Anchors scope = anchors();
  for (int attempt = 0;; ++attempt) {
    ScopedEntry entry;
    switch (walk(path, how, scope, entry)) {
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
