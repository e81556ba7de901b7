// The file-backed key-value store: reading on open, the scheduled and the
// immediate write, the file form and the registry of open stores.
#include "shell/platform/kv_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/read_file.h"
#include "fake_app.h"

namespace trevallion {
namespace {

using namespace std::chrono_literals;
using shell::FileStore;
using testing::TempDir;

// Answers an empty string whenever the read yields no value, so an absent file and an empty one
// compare the same in the checks below.
std::string read_file(const std::filesystem::path& p) { return base::read_whole_file_if_any(p).value_or(""); }

// Binary mode keeps the bytes exactly as given, and the default output mode truncates, so each
// call replaces whatever the file held before.
void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Polls until `done` holds; the bound only keeps a broken build from hanging.
template <class Pred>
bool eventually(Pred done) {
  // The steady clock keeps a wall-clock change from shortening or stretching the wait. The
  // predicate is checked before any sleep, so a condition already true returns at once.
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Every case shows that content which is not a readable object is dropped rather than kept. The
// key is absent after opening, and save then writes exactly "{}", not the old bytes. The duplicate
// key and the invalid byte inside a string count as unreadable just like truncated text.
TEST(FileStore, ContentThatIsNotAnObjectOpensEmpty) {
  const std::pair<const char*, std::string> cases[] = {
      {"missing", ""},
      {"empty", ""},
      {"array", "[1]"},
      {"null", "null"},
      {"truncated", "{\"a\":"},
      {"not utf-8", "{\"a\":\"\xff\"}"},
      {"duplicate key", R"({"a":1,"a":2})"},
  };
  for (const auto& [what, content] : cases) {
    // A fresh temporary folder per case keeps one case's file from being seen by the next.
    TempDir dir;
    const auto file = dir.path() / "s.dat";
    // The "missing" case is the only one that writes nothing, so that store opens on a path with
    // no file at all.
    if (std::string(what) != "missing") write_file(file, content);
    FileStore store(file);
    EXPECT_EQ(store.get("a"), std::nullopt) << what;
    store.save();
    EXPECT_EQ(read_file(file), "{}") << what;
  }
}

TEST(FileStore, ReadsTheFileOnOpenAndGetsCopies) {
  TempDir dir;
  const auto file = dir.path() / "s.dat";
  write_file(file, R"({"settings":{"initialized":true},"other":[1,2]})");
  FileStore store(file);
  write_file(file, "{}");  // read once, not on each access
  auto v = store.get("settings");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact(*v), R"({"initialized":true})");
  (*v)["initialized"] = false;
  // Changing the returned value above did not reach the store, so get hands out a copy and not a
  // reference into the stored object.
  EXPECT_EQ(json::to_compact(*store.get("settings")), R"({"initialized":true})");
  EXPECT_EQ(store.get("missing"), std::nullopt);
}

TEST(FileStore, SaveWritesTheIndentedFormAtOnceCreatingTheFolder) {
  TempDir dir;
  const auto file = dir.path() / "a" / "b" / "s.dat";
  // The one-hour delay keeps the scheduled write from firing during the test, so the file can only
  // appear through save.
  FileStore store(file, 1h);
  store.set("settings", json::parse(R"({"b":null,"a":{"y":[],"x":{}}})"));
  store.set("empty", json::Value::object());
  EXPECT_FALSE(std::filesystem::exists(file));
  store.save();
  // The expected text uses two-space indentation and keeps insertion order ("b" before "a",
  // "settings" before "empty"), not sorted order.
  EXPECT_EQ(read_file(file),
            "{\n"
            "  \"settings\": {\n"
            "    \"b\": null,\n"
            "    \"a\": {\n"
            "      \"y\": [],\n"
            "      \"x\": {}\n"
            "    }\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}");
  // Only the file itself is left in the folder: the temporary file was renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
  // Readable by its owner only.
  using std::filesystem::perms;
  // Masking with perms::all drops every bit outside the permission set, so only the owner read and
  // write bits may remain.
  EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all, perms::owner_read | perms::owner_write);
}

TEST(FileStore, SetSchedulesAWriteOfTheWholeFile) {
  TempDir dir;
  const auto file = dir.path() / "s.dat";
  // With a 20 ms delay both sets land before the scheduled write fires, so that one write carries
  // both keys.
  FileStore store(file, 20ms);
  store.set("k", 1);
  store.set("j", "two");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
  // Parsing and compacting strips the indentation, so only the content and the key order are
  // compared.
  EXPECT_EQ(json::to_compact(json::parse(read_file(file))), R"({"k":1,"j":"two"})");
}

TEST(FileStore, SaveCancelsTheScheduledWrite) {
  TempDir dir;
  const auto file = dir.path() / "s.dat";
  // The optional lets the test destroy the store at a chosen moment with reset, to see what
  // closing writes.
  std::optional<FileStore> store(std::in_place, file, 150ms);
  store->set("k", 1);
  store->save();
  // This text marks the file, so any later write from the store would replace it and show up in
  // the checks.
  write_file(file, "outside");
  // Past the cancelled write's moment (a slow machine may only miss a fault
  // here), then the close, which writes whatever is still pending.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(read_file(file), "outside");
  // Closing writes only pending changes. Save already cleared them, so the outside text survives.
  store.reset();
  EXPECT_EQ(read_file(file), "outside");
}

TEST(FileStore, PendingChangeIsWrittenWhenTheStoreCloses) {
  TempDir dir;
  const auto file = dir.path() / "s.dat";
  {
    FileStore store(file, 1h);
    store.set("k", true);
  }
  // The store was destroyed well before its one-hour delay, yet the change is on disk in the
  // indented form.
  EXPECT_EQ(read_file(file), "{\n  \"k\": true\n}");
}

TEST(FileStore, FailedSaveKeepsTheValueAndTheFormerFile) {
  TempDir dir;
  const auto file = dir.path() / "s.dat";
  // A folder sitting at the file's own path makes the save fail.
  std::filesystem::create_directories(file);  // a folder where the file should go
  FileStore store(file, 1h);
  store.set("k", 1);
  try {
    store.save();
    ADD_FAILURE() << "save into a folder succeeded";
  } catch (const std::runtime_error& e) {
    // The error text must name the target path, so the message points at the file that failed.
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
  // The value set before the failed save is still held in memory.
  EXPECT_EQ(store.get("k"), json::Value(1));
  EXPECT_TRUE(std::filesystem::is_directory(file));
  // The parent holds only the blocking folder, so the failure leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileStore, OneOpenStorePerFile) {
  TempDir dir;
  auto a = shell::open_file_store(dir.path() / "s.dat");
  // This path reaches the same file through a folder "x" that does not exist and then "..". It
  // still yields the very same store object.
  auto b = shell::open_file_store(dir.path() / "x" / ".." / "s.dat");
  auto c = shell::open_file_store(dir.path() / "t.dat");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  a->set("k", 1);
  // Because a and b are one object, a set through a is read back through b.
  EXPECT_EQ(b->get("k"), json::Value(1));
  // Saving here writes the change at once instead of leaving it scheduled past the end of the
  // test.
  a->save();
}

TEST(FileStore, PathsToOneFolderGiveOneStore) {
  TempDir dir;
  const auto real = dir.path() / "real";
  const auto link = dir.path() / "link";
  std::filesystem::create_directory(real);
  // The link gives a second spelling of the same folder.
  std::filesystem::create_directory_symlink(real, link);
  write_file(real / "s.dat", R"({"k":0})");
  const struct {
    const char* what;
    std::filesystem::path a, b;
    bool same;
  } cases[] = {
      {"the file there, its folder through a link", real / "s.dat", link / "s.dat", true},
      {"a file not made yet", link / "new.dat", real / "new.dat", true},
      {"another name in that folder", real / "s.dat", link / "t.dat", false},
  };
  // Each case compares the returned pointers. The third case shows that resolving the folder is
  // not enough: the file names must also match.
  for (const auto& c : cases) {
    auto a = shell::open_file_store(c.a);
    auto b = shell::open_file_store(c.b);
    EXPECT_EQ(a == b, c.same) << c.what;
  }
  // A folder made after its store was opened, then reached through a link.
  auto before = shell::open_file_store(dir.path() / "later" / "s.dat");
  std::filesystem::create_directory(dir.path() / "later");
  std::filesystem::create_directory_symlink(dir.path() / "later", dir.path() / "to-later");
  EXPECT_EQ(shell::open_file_store(dir.path() / "to-later" / "s.dat"), before);
}

TEST(FileStore, FlushAtTheEndWritesTheScheduledChangesOfEveryOpenStore) {
  TempDir dir;
  auto a = shell::open_file_store(dir.path() / "a.dat");
  auto b = shell::open_file_store(dir.path() / "b.dat");
  auto untouched = shell::open_file_store(dir.path() / "c.dat");
  a->set("k", 1);
  b->set("k", "two");
  shell::flush_open_stores();  // before the 100 ms of the scheduled write
  EXPECT_EQ(read_file(dir.path() / "a.dat"), "{\n  \"k\": 1\n}");
  EXPECT_EQ(read_file(dir.path() / "b.dat"), "{\n  \"k\": \"two\"\n}");
  // The untouched store had nothing scheduled, so flushing creates no file for it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.dat")) << "no change, no write";
}

TEST(FileStore, ConcurrentSetsAndGetsSeeWholeValues) {
  TempDir dir;
  // The 1 ms delay makes scheduled writes run often, overlapping with the sets and gets below.
  FileStore store(dir.path() / "s.dat", 1ms);
  const json::Value big_a = json::Value(std::vector<int>(500, 1));
  const json::Value big_b = json::Value(std::vector<int>(500, 2));
  std::thread writer([&] {
    // An odd i gives big_a. The last i is 299, which is odd, so big_a is the final value that the
    // check after save expects.
    for (int i = 0; i < 300; ++i) store.set("v", i % 2 ? big_a : big_b);
  });
  for (int i = 0; i < 300; ++i) {
    if (auto v = store.get("v")) {
      // A get must see one whole array, never a mix of the two values.
      EXPECT_TRUE(*v == big_a || *v == big_b);
    }
  }
  writer.join();
  store.save();
  EXPECT_EQ(json::parse(read_file(dir.path() / "s.dat"))["v"], big_a);
}

}  // namespace
}  // namespace trevallion
