// Files in the making: the sweep of temporary files left by killed writers
// (only unheld files of the writer's own pattern), placing without replacing,
// and sweeps that run while other writers are at work.
#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "fake_app.h"
#include "base/read_file.h"

namespace trevallion {
namespace {

namespace fs = std::filesystem;
using base::TempFile;
using testing::TempDir;

std::string slurp(const fs::path& p) { return base::read_whole_file_if_any(p).value_or(""); }

void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TempFiles, SweepRemovesOnlyUnheldFilesOfItsOwnPattern) {
  TempDir dir;
  const fs::path& d = dir.path();
  const fs::path outside = d / "outside";
  spit(outside, "kept");

  const std::vector<std::string> stale = {".a.json.0123456789abcdef.tmp", ".a.json.fedcba9876543210.tmp"};
  const std::vector<std::string> others = {
      "a.json",
      "a.json.0123456789abcdef.tmp",       // not hidden
      ".a.json.0123456789abcde.tmp",       // 15 digits
      ".a.json.0123456789ABCDEF.tmp",      // upper case
      ".a.json.0123456789abcdef.tmp~",     // not an extension
      ".a.json.0123456789abcdef.tmpx",     //
      ".a.json.0123456789abcdef.tmp.x.y",  // two extensions
      ".b.json.0123456789abcdef.tmp",      // another file's
      ".xa.json.0123456789abcdef.tmp",     //
  };
  for (const auto& n : stale) spit(d / n, "left by a killed writer");
  for (const auto& n : others) spit(d / n, "someone else's");
  // Named like ours but not a regular file: left alone, and never followed.
  fs::create_symlink(outside, d / ".a.json.1111111111111111.tmp");
  fs::create_directory(d / ".a.json.2222222222222222.tmp");
  const TempFile live(d, "a.json");
  const std::string live_name = live.path().filename().string();
  EXPECT_TRUE(base::is_temp_file_name(live_name, "a.json")) << live_name;

  EXPECT_EQ(base::remove_stale_temp_files(d, "a.json"), stale.size());
  std::vector<std::string> expected = others;
  for (const char* n : {"outside", ".a.json.1111111111111111.tmp", ".a.json.2222222222222222.tmp"})
    expected.push_back(n);
  expected.push_back(live_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(d), expected);
  EXPECT_EQ(slurp(outside), "kept");

  // Files whose format follows their name keep their extension.
  spit(d / ".thumb.0123456789abcdef.tmp.jpg", "x");
  spit(d / ".thumb.0123456789abcdef.tmp", "x");
  EXPECT_EQ(base::remove_stale_temp_files(d, "thumb"), 2u);
  EXPECT_EQ(names(d), expected);
}

TEST(TempFiles, ReplaceFileSweepsItsOwnStaleFilesFirst) {
  TempDir dir;
  const fs::path file = dir.path() / "metadata.json";
  spit(file, "old");
  spit(dir.path() / ".metadata.json.00000000000000aa.tmp", "{\"half");
  spit(dir.path() / ".other.json.00000000000000aa.tmp", "not ours to take");
  const TempFile live(dir.path(), "metadata.json");

  base::replace_file(file, "new");
  EXPECT_EQ(slurp(file), "new");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{live.path().filename().string(),
                                                         ".other.json.00000000000000aa.tmp", "metadata.json"}));
}

TEST(TempFiles, PlacingNeverReplacesAnEntry) {
  TempDir dir;
  const fs::path& d = dir.path();
  const fs::path into = d / "into";
  fs::create_directory(into);
  spit(into / "file.jpg", "stored");
  fs::create_symlink(d / "nowhere", into / "dangling.jpg");
  fs::create_directory(into / "folder.jpg");
  const int into_fd = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(into_fd, 0);

  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    for (const char* taken : {"file.jpg", "dangling.jpg", "folder.jpg"}) {
      TempFile t = named ? TempFile(d, "copy") : TempFile::unnamed(into_fd);
      t.write("new bytes");
      try {
        t.place_new(into_fd, taken);
        ADD_FAILURE() << taken << " was replaced";
      } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EEXIST) << taken;
      }
    }
    {
      TempFile t = named ? TempFile(d, "copy") : TempFile::unnamed(into_fd);
      t.write("new bytes");
      t.flush();
      t.place_new(into_fd, named ? "a.jpg" : "b.jpg");
    }
    EXPECT_EQ(slurp(into / (named ? "a.jpg" : "b.jpg")), "new bytes");
  }
  ::close(into_fd);
  EXPECT_EQ(slurp(into / "file.jpg"), "stored");
  EXPECT_FALSE(fs::exists(d / "nowhere"));
  EXPECT_TRUE(fs::is_directory(into / "folder.jpg"));
  // Nothing of the refused files is left.
  EXPECT_EQ(names(d), (std::vector<std::string>{"into"}));
  EXPECT_EQ(names(into), (std::vector<std::string>{"a.jpg", "b.jpg", "dangling.jpg", "file.jpg", "folder.jpg"}));
}

TEST(TempFiles, SweepsNeverTakeAFileBeingWritten) {
  TempDir dir;
  const fs::path& d = dir.path();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread sweeper([&] {
    while (!done) base::remove_stale_temp_files(d, "x");
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    const fs::path target = d / (w ? "x1" : "x0");
    writers.emplace_back([&, w, target] {
      for (int i = 0; i < 300; ++i) {
        try {
          TempFile t(d, "x");
          t.write(std::string(512, char('a' + w)));
          t.replace(target);
        } catch (const std::system_error&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  done = true;
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(names(d), (std::vector<std::string>{"x0", "x1"}));
}

}  // namespace
}  // namespace trevallion
