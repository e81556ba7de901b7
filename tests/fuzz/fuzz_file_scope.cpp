// The file scope against the file system: a path it admits, taken as the
// system call receives it (cut at the first NUL, links and ".." resolved by
// the kernel), lies inside one of the roots, and the entry its walk holds is
// the one the kernel opens for that path. The roots live in a fixed tree
// with links out of a root, into a root, and a root reached through a link.
//
// Input: the first byte picks the folder the rest is appended to.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/platform/file_scope.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path top;
  std::vector<fs::path> real_roots;  // resolved
  shell::FolderScope scope;
  std::vector<std::string> bases;

  Tree() {
    top = fs::temp_directory_path() / ("trevallion-fuzz-scope-" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "root" / "sub" / "deep");
    fs::create_directories(top / "flat" / "inner");
    fs::create_directories(top / "outside" / "secret");
    fs::create_directories(top / "disk" / "pictures");
    fs::create_symlink(top / "outside", top / "root" / "out");      // a link leading out
    fs::create_symlink(top / "root" / "sub", top / "root" / "in");  // a link staying in
    fs::create_symlink("../outside/secret", top / "flat" / "rel");  // relative, leading out
    fs::create_symlink(top / "disk" / "pictures", top / "linked");  // a root that is a link
    fs::create_symlink(top / "root" / "gone", top / "root" / "dangling");
    scope.add_root(top / "root", true);
    scope.add_root(top / "flat", false);
    scope.add_root(top / "linked", true);
    for (const char* r : {"root", "flat", "linked"}) real_roots.push_back(fs::canonical(top / r));
    bases = {top.string() + "/root", top.string() + "/flat", top.string() + "/linked", top.string(), "/"};
  }
};

// The path the kernel reaches: the longest existing prefix resolved, the rest
// taken lexically (what a create of the rest would make).
fs::path reached(const std::string& sys) {
  fs::path p(sys);
  fs::path prefix, rest;
  std::vector<fs::path> parts(p.begin(), p.end());
  std::size_t keep = parts.size();
  for (;; --keep) {
    fs::path candidate;
    for (std::size_t i = 0; i < keep; ++i) candidate /= parts[i];
    char buf[PATH_MAX];
    if (keep == 0 || ::realpath(candidate.c_str(), buf)) {
      prefix = keep == 0 ? fs::path("/") : fs::path(buf);
      break;
    }
  }
  for (std::size_t i = keep; i < parts.size(); ++i) rest /= parts[i];
  return (prefix / rest).lexically_normal();
}

bool inside(const fs::path& p, const fs::path& root) {
  auto a = p.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++a)
    if (a == p.end() || *a != *r) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Tree tree;
  if (size == 0) return 0;
  std::string path = tree.bases[data[0] % tree.bases.size()];
  path.append(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto entry = tree.scope.open(fs::path(path), {});
  if (!entry) return 0;

  const std::string sys = path.substr(0, path.find('\0'));
  if (sys.empty() || sys.front() != '/') {
    std::fprintf(stderr, "admitted, and the system receives a relative path: %s\n", sys.c_str());
    std::abort();
  }
  const fs::path at = reached(sys);
  bool in_root = false;
  for (const auto& r : tree.real_roots) in_root = in_root || inside(at, r);
  if (!in_root) {
    std::fprintf(stderr, "admitted %s, which reaches %s outside every root\n", sys.c_str(), at.c_str());
    std::abort();
  }
  struct stat walked {
  }, opened{};
  if (entry->error == 0 && entry->exists && ::stat(sys.c_str(), &opened) == 0) {
    if (::fstatat(entry->folder.get(), entry->name.c_str(), &walked, AT_SYMLINK_NOFOLLOW) != 0 ||
        walked.st_dev != opened.st_dev || walked.st_ino != opened.st_ino) {
      std::fprintf(stderr, "the walk of %s holds another entry than the system opens\n", sys.c_str());
      std::abort();
    }
  }
  return 0;
}
