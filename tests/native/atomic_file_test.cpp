// Files in the making: the sweep of temporary files left by killed writers
// (only unheld files of the writer's own pattern), placing without replacing,
// sweeps that run while other writers are at work, the folder flushed after
// every name put in place, and a file handed from one owner to another.
#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/file_id.h"
#include "base/read_file.h"
#include "base/unique_fd.h"
#include "fake_app.h"

namespace trevallion {
namespace {

namespace fs = std::filesystem;
using base::TempFile;
using testing::TempDir;

// A missing file reads as "", so this cannot tell a missing file from an empty one.
std::string slurp(const fs::path& p) { return base::read_whole_file_if_any(p).value_or(""); }

// The temporary stream truncates, writes in binary, and closes at the end of the statement, so the
// bytes are on disk before the next line.
void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Sorted so that comparisons with the expected lists do not depend on directory order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TempFiles, SweepRemovesOnlyUnheldFilesOfItsOwnPattern) {
  TempDir dir;
  const fs::path& d = dir.path();
  const fs::path outside = d / "outside";
  spit(outside, "kept");

  // Judging by the names rejected below, the pattern is a leading dot, the target name, exactly 16
  // lowercase hex digits, then ".tmp".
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
  // A directory with a matching name must also survive the sweep.
  fs::create_directory(d / ".a.json.2222222222222222.tmp");
  // This file is still held by its writer. Its name passes is_temp_file_name, yet the sweep must
  // leave it.
  const TempFile live(d, "a.json");
  const std::string live_name = live.path().filename().string();
  EXPECT_TRUE(base::is_temp_file_name(live_name, "a.json")) << live_name;

  // The count returned is the number of files removed: here the 2 stale ones.
  EXPECT_EQ(base::remove_stale_temp_files(d, "a.json"), stale.size());
  std::vector<std::string> expected = others;
  for (const char* n : {"outside", ".a.json.1111111111111111.tmp", ".a.json.2222222222222222.tmp"})
    expected.push_back(n);
  expected.push_back(live_name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(d), expected);
  // The symlink's target keeps its bytes, so the sweep neither removed nor wrote through the link.
  EXPECT_EQ(slurp(outside), "kept");

  // Files whose format follows their name keep their extension.
  spit(d / ".thumb.0123456789abcdef.tmp.jpg", "x");
  spit(d / ".thumb.0123456789abcdef.tmp", "x");
  // For the "thumb" pattern, both the name ending in ".tmp.jpg" and the plain ".tmp" name count as
  // stale, giving 2.
  EXPECT_EQ(base::remove_stale_temp_files(d, "thumb"), 2u);
  // The listing is back to what it was before the thumb files, so both were removed and nothing
  // else went.
  EXPECT_EQ(names(d), expected);
}

TEST(TempFiles, ReplaceFileSweepsItsOwnStaleFilesFirst) {
  TempDir dir;
  const fs::path file = dir.path() / "metadata.json";
  spit(file, "old");
  // A half-written leftover for this same target, which replace_file must remove before putting
  // "new" in place.
  spit(dir.path() / ".metadata.json.00000000000000aa.tmp", "{\"half");
  spit(dir.path() / ".other.json.00000000000000aa.tmp", "not ours to take");
  const TempFile live(dir.path(), "metadata.json");

  base::replace_file(file, "new");
  EXPECT_EQ(slurp(file), "new");
  // Only the other file's leftover and the still-held live file remain beside the target.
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

  // Both a named file made in `d` and an unnamed one made in `into` are checked.
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    // A regular file, a dangling symlink and a directory each already occupy the name, and each
    // must refuse the placing with EEXIST.
    for (const char* taken : {"file.jpg", "dangling.jpg", "folder.jpg"}) {
      // A fresh file is made for each attempt.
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
      // Free names are placed normally, which shows that the refusals came from the taken names
      // alone.
      t.place_new(into_fd, named ? "a.jpg" : "b.jpg");
    }
    EXPECT_EQ(slurp(into / (named ? "a.jpg" : "b.jpg")), "new bytes");
  }
  ::close(into_fd);
  EXPECT_EQ(slurp(into / "file.jpg"), "stored");
  // The dangling link's target was never created, so placing did not follow the link.
  EXPECT_FALSE(fs::exists(d / "nowhere"));
  EXPECT_TRUE(fs::is_directory(into / "folder.jpg"));
  // Nothing of the refused files is left.
  EXPECT_EQ(names(d), (std::vector<std::string>{"into"}));
  EXPECT_EQ(names(into), (std::vector<std::string>{"a.jpg", "b.jpg", "dangling.jpg", "file.jpg", "folder.jpg"}));
}

// The sweeper loops on the writers' own pattern for as long as they run. Any system_error, such as
// a file swept away mid-write, counts as a failure.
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
    // Each writer has its own target, so the only race under test is between the sweeper and the
    // writers.
    const fs::path target = d / (w ? "x1" : "x0");
    // `w` and `target` are copied per thread, while `d` and `failures` are shared by reference.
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
  // The sweeper is stopped only after every writer has joined, so it overlaps all 600 writes.
  done = true;
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  // Only the two targets remain, so no temporary file outlived its writer.
  EXPECT_EQ(names(d), (std::vector<std::string>{"x0", "x1"}));
}

// One flush of a folder as the flush call saw it: the folder, and what the
// name "x" held there at that moment.
struct Flushed {
  // Identifies the folder itself, so the check does not depend on the path used to reach it.
  base::FileId folder;
  std::string x;
  bool operator==(const Flushed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Flushed& f) {
  // Prints only the inode, which is enough to tell the test's folders apart in a failure message.
  return out << "{folder " << f.folder.ino << ", x \"" << f.x << "\"}";
}

// O_PATH gives a descriptor that can anchor *at calls but cannot be read or flushed through.
base::UniqueFd open_path(const fs::path& folder) { return base::UniqueFd(::open(folder.c_str(), O_PATH | O_CLOEXEC)); }

// Each call that puts the name "x" in place in `to`, its new content "new".
struct Placing {
  const char* what;
  // Takes the folder a file may be made in, the folder its name must land in, and the flush hooks
  // to use.
  std::function<void(const fs::path& from, const fs::path& to, const base::DiskSync& sync)> place;
};

const Placing kPlacings[] = {
    {"TempFile::replace, into another folder",
     [](const fs::path& from, const fs::path& to, const base::DiskSync& sync) {
       TempFile t(from, "x", {}, 0600, sync);
       t.write("new");
       t.flush();
       t.replace(to / "x");
     }},
    {"TempFile::replace_at",
     [](const fs::path&, const fs::path& to, const base::DiskSync& sync) {
       TempFile t(open_path(to).get(), "x", {}, 0600, sync);
       t.write("new");
       t.flush();
       t.replace_at("x");
     }},
    {"TempFile::place_new, named, from another folder",
     [](const fs::path& from, const fs::path& to, const base::DiskSync& sync) {
       TempFile t(from, "copy", {}, 0600, sync);
       t.write("new");
       t.place_new(base::open_folder(AT_FDCWD, to.c_str()).get(), "x");
     }},
    {"TempFile::place_new, unnamed, an O_PATH folder",
     [](const fs::path&, const fs::path& to, const base::DiskSync& sync) {
       const base::UniqueFd folder = open_path(to);
       TempFile t = TempFile::unnamed(folder.get(), 0600, sync);
       t.write("new");
       t.place_new(folder.get(), "x");
     }},
    {"TempFile::place_new unflushed, then flush_folder",
     [](const fs::path& from, const fs::path& to, const base::DiskSync& sync) {
       const base::UniqueFd folder = open_path(to);
       TempFile t(from, "copy", {}, 0600, sync);
       t.write("new");
       // The false argument leaves the folder unflushed here, so the flush_folder call is the one
       // flush the test expects to count.
       t.place_new(folder.get(), "x", false);
       base::flush_folder(folder.get(), sync);
     }},
    {"replace_file", [](const fs::path&, const fs::path& to,
                        const base::DiskSync& sync) { base::replace_file(to / "x", "new", 0666, sync); }},
    {"replace_file_at, an O_PATH folder",
     [](const fs::path&, const fs::path& to, const base::DiskSync& sync) {
       base::replace_file_at(open_path(to).get(), "x", "new", 0666, sync);
     }},
};

// The folder a file is made in and the one its name goes to.
struct PlacingFolders {
  TempDir dir;
  // `from` and `to` are declared after `dir`, so they are built once `dir` exists.
  fs::path from = dir.path() / "from", to = dir.path() / "to";
  PlacingFolders() {
    fs::create_directory(from);
    fs::create_directory(to);
  }
};

TEST(TempFiles, EveryNamePutInPlaceHasItsFolderFlushedBeforeTheCallReturns) {
  for (const Placing& p : kPlacings) {
    SCOPED_TRACE(p.what);
    const PlacingFolders folders;
    const fs::path &from = folders.from, &to = folders.to;
    std::vector<Flushed> seen;
    base::DiskSync sync;
    // Counted only when the system could flush that descriptor (it cannot an O_PATH one).
    sync.folder = [&](int fd) {
      // On failure, fsync has set errno and the hook reports -1 without recording anything.
      if (::fsync(fd) != 0) return -1;
      const base::UniqueFd x(::openat(fd, "x", O_RDONLY | O_CLOEXEC));
      // value() throws if the folder's identity cannot be read.
      seen.push_back({base::file_id_of(fd).value(), x ? base::read_whole_fd(x.get(), "x") : "<none>"});
      return 0;
    };
    try {
      p.place(from, to, sync);
    } catch (const std::system_error& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(slurp(to / "x"), "new");
    EXPECT_EQ(seen, (std::vector<Flushed>{{base::file_id_of(to.c_str()).value(), "new"}}));
  }
}

TEST(TempFiles, AFolderThatCannotBeFlushedFailsTheCall) {
  for (const Placing& p : kPlacings) {
    SCOPED_TRACE(p.what);
    const PlacingFolders folders;
    const fs::path &from = folders.from, &to = folders.to;
    base::DiskSync sync;
    // Every flush fails, and every placing must then throw rather than report the file as written.
    sync.folder = [](int) {
      // errno is set before returning -1 so that the caller's system_error carries EIO.
      errno = EIO;
      return -1;
    };
    try {
      p.place(from, to, sync);
      ADD_FAILURE() << "answered done";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), EIO) << e.what();
    }
  }
}

TEST(TempFiles, AFileHandedToANewOwnerIsItsAlone) {
  TempDir dir;
  const fs::path& d = dir.path();
  const base::UniqueFd folder = open_path(d);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    const std::string name = named ? "a" : "b";
    // An optional lets the moved-from owner be destroyed explicitly while `second` still has work
    // to do.
    std::optional<TempFile> first;
    if (named)
      first.emplace(d, "t");
    else
      first.emplace(TempFile::unnamed(folder.get()));
    TempFile second(std::move(*first));
    first.reset();  // the one moved from, dropped: neither its file nor its descriptor goes
    // Writing and placing through `second` after `first` was dropped shows that the file and
    // descriptor stayed with `second`.
    second.write("kept");
    second.place_new(folder.get(), name);
    EXPECT_EQ(slurp(d / name), "kept");
  }
  // Only the placed names remain, so neither owner left a temporary file behind.
  EXPECT_EQ(names(d), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace trevallion
