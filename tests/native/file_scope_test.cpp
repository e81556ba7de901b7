// Folder grants of the file service, and the per-user folders.
#include "shell/platform/file_scope.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "fake_app.h"
#include "shell/platform/app_dirs.h"

namespace trevallion {
namespace {

TEST(FolderScope, GrantsCoverTheFolderAndWhatLiesBelowIt) {
  shell::FolderScope scope;
  scope.grant("/home/u/photos", true);
  scope.grant("/home/u/photos/", true);  // again: changes nothing
  scope.add_root("/srv/flat/", false);
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/photos", true},
      {"/home/u/photos/", true},
      {"/home/u/photos/a/b/c.jpg", true},
      {"/home/u/photos/./a/../b.jpg", true},
      {"/home/u/photos/../secret", false},
      {"/home/u/../../etc/passwd", false},
      {"/home/u/photos/../../u/photos/x", true},
      {"/home/u/photosx/a", false},
      {"/home/u", false},
      {"home/u/photos/a", false},
      {"", false},
      {"/srv/flat", true},
      {"/srv/flat/one.png", true},
      {"/srv/flat/sub/two.png", false},
      {"/srv/flat/sub/../one.png", true},
      {"/../srv/flat/x", true},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.allows(path), allowed) << path;
}

// A second grant of a folder that widens the first one counts; one that
// narrows it takes nothing away.
TEST(FolderScope, AGrantOfTheSameFolderWithMoreReachIsKept) {
  testing::TempDir dir;
  const auto f = dir.path() / "f";
  std::filesystem::create_directories(f / "a");
  std::ofstream(f / "a" / "b.jpg") << "b";
  const std::vector<bool> orders[] = {{false, true}, {true, false}, {false, true, false}};
  for (const auto& order : orders) {
    shell::FolderScope scope;
    for (const bool recursive : order) scope.grant(f, recursive);
    EXPECT_TRUE(scope.allows(f / "a" / "b.jpg")) << order.size() << (order[0] ? " recursive first" : " flat first");
  }
}

std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// base/flat/             granted without what lies below its entries
//   top.jpg, nested/c.jpg
//   side -> top.jpg, down -> nested/c.jpg
// base/root/             granted with everything below
//   in.txt, out-file -> ../outside/secret.txt, abs-out-file -> <base>/outside/secret.txt
// base/outside/secret.txt
TEST(FolderScope, ReachesWhereLinksLeadOnlyWhenTheGrantCoversIt) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path& base = dir.path();
  const fs::path flat = base / "flat", root = base / "root", outside = base / "outside";
  fs::create_directories(flat / "nested");
  fs::create_directories(root);
  fs::create_directories(outside);
  std::ofstream(flat / "top.jpg") << "top";
  std::ofstream(flat / "nested" / "c.jpg") << "c";
  std::ofstream(root / "in.txt") << "in";
  std::ofstream(outside / "secret.txt") << "secret";
  fs::create_symlink("top.jpg", flat / "side");
  fs::create_symlink("nested/c.jpg", flat / "down");
  fs::create_symlink("../outside/secret.txt", root / "out-file");
  fs::create_symlink(outside / "secret.txt", root / "abs-out-file");
  shell::FolderScope scope;
  scope.grant(flat, false);
  scope.grant(root, true);
  struct Case {
    fs::path path;
    std::string want;  // "refused", "error:<errno>" or the bytes read
  } cases[] = {
      // a flat grant reaches one level, also through a link
      {flat / "side", "top"},
      {flat / "down", "refused"},
      {flat / "nested" / "c.jpg", "refused"},
      // a file in the middle of the path answers as where it lies: refused
      // outside, "Not a directory" inside
      {root / "out-file" / "x", "refused"},
      {root / "abs-out-file" / "x", "refused"},
      {root / "in.txt" / "x", "error:" + std::to_string(ENOTDIR)},
  };
  shell::FolderScope::Open read;
  read.flags = O_RDONLY;
  for (const auto& c : cases) {
    const auto entry = scope.open(c.path, read);
    const std::string got = !entry        ? "refused"
                            : entry->file ? read_all(entry->file.get())
                                          : "error:" + std::to_string(entry->error);
    EXPECT_EQ(got, c.want) << c.path;
    EXPECT_EQ(scope.allows(c.path), c.want != "refused") << c.path;
  }
}

#ifdef TREVALLION_SANITIZE
constexpr int kSwapReads = 5000;
#else
constexpr int kSwapReads = 50000;
#endif

// A granted file and an ungranted one beside it swap names without pause: a
// read of the granted name gets the granted bytes or is refused.
TEST(FolderScope, AGrantedFileSwappedWithItsNeighbourNeverReadsTheNeighbour) {
  testing::TempDir dir;
  const auto granted = dir.path() / "granted.txt", other = dir.path() / "other.txt";
  std::ofstream(granted) << "granted";
  std::ofstream(other) << "other";
  shell::FolderScope scope;
  scope.grant(granted, false);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop)
      if (::renameat2(AT_FDCWD, granted.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
  });
  shell::FolderScope::Open read;
  read.flags = O_RDONLY;
  int neighbour = 0, read_granted = 0;
  for (int i = 0; i < kSwapReads; ++i) {
    const auto entry = scope.open(granted, read);
    if (!entry || !entry->file) continue;
    const std::string bytes = read_all(entry->file.get());
    neighbour += bytes == "other" ? 1 : 0;
    read_granted += bytes == "granted" ? 1 : 0;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(neighbour, 0);
  EXPECT_GT(read_granted, 0);
  EXPECT_GT(swaps, 0);
}

TEST(FolderScope, RefusesFoldersThatAreNotAbsolute) {
  shell::FolderScope scope;
  EXPECT_THROW(scope.grant("photos", true), std::runtime_error);
  EXPECT_THROW(scope.grant("", true), std::runtime_error);
  EXPECT_FALSE(scope.allows("photos/a"));
  scope.grant("/", true);
  EXPECT_TRUE(scope.allows("/etc/passwd"));
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDirs, FoldersFollowTheXdgVariablesAtEveryCall) {
  testing::TempDir dir;
  {
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "c").string());
    ScopedEnv data("XDG_DATA_HOME", (dir.path() / "d").string());
    EXPECT_EQ(shell::app_config_dir("com.ketterby.trevallion"), dir.path() / "c" / "com.ketterby.trevallion");
    EXPECT_EQ(shell::app_data_dir("com.ketterby.trevallion"), dir.path() / "d" / "com.ketterby.trevallion");
  }
  // A relative value is not a base folder.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
  const auto fallback = shell::app_config_dir("com.ketterby.trevallion");
  EXPECT_TRUE(fallback.is_absolute());
  EXPECT_EQ(fallback.filename(), "com.ketterby.trevallion");
  EXPECT_THROW(shell::app_config_dir(""), std::runtime_error);
}

}  // namespace
}  // namespace trevallion
