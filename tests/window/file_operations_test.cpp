// The file service's writes: what each leaves on disk, a body that comes in
// pieces or stops part way, and an append that fails part way. Its reads:
// a file as large as it was when opened, and only a regular file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/exact_read.h"
#include "base/read_file.h"
#include "base/unique_fd.h"
#include "fake_app.h"
#include "shell/platform/file_scope.h"
#include "shell/window/file_service.h"
#include "write_calls.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string slurp(const fs::path& file) { return base::read_whole_file_if_any(file).value_or("<none>"); }

// Bytes that show where a piece went missing or was repeated.
std::string pattern(std::size_t size, char salt) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i / 7 + salt) % 26);
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using write_calls::Answer;
using write_calls::Pieces;

ServiceCall write_call(const fs::path& path, bool append) {
  return write_calls::write_call(path.string(), append ? R"({"append":true})" : "");
}

// root/                   the scope
//   existing.txt          "0123456789"
//   sub/target.txt        "target"
//   link -> sub/target.txt
//   dangling -> sub/not-yet.txt
//   .existing.txt.<hex>.tmp, .link.<hex>.tmp   left by a writer that was killed
struct Tree {
  Tree() {
    fs::create_directories(root / "sub");
    write(root / "existing.txt", "0123456789");
    write(root / "sub" / "target.txt", "target");
    fs::create_symlink("sub/target.txt", root / "link");
    fs::create_symlink("sub/not-yet.txt", root / "dangling");
    write(root / base::temp_file_name("existing.txt"), "stale");
    write(root / base::temp_file_name("link"), "stale");
    scope.add_root(root, true);
  }

  Answer run(const std::string& name, bool append, const std::string& body) {
    return write_calls::run_write(scope, write_call(root / name, append), body);
  }

  trevallion::testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  FolderScope scope;
};

TEST(FileWrites, EachWriteLeavesWhatItPromises) {
  const std::string big = pattern(200 * 1024, 3);  // past one copy step of 64 KiB
  struct After {
    std::string name;
    std::string content;  // "<link>" for a link
  };
  struct Case {
    std::string what, name;
    bool append;
    std::string body;
    std::vector<After> after;
    std::string swept;  // whose temporary files in root are gone after ("" none)
  } cases[] = {
      {"a write replaces the file", "existing.txt", false, "new", {{"existing.txt", "new"}}, "existing.txt"},
      {"an append adds the whole body",
       "existing.txt",
       true,
       big,
       {{"existing.txt", "0123456789" + big}},
       "existing.txt"},
      {"an append makes a file not there yet", "new.txt", true, big, {{"new.txt", big}}, "new.txt"},
      {"a write replaces the link, not its target",
       "link",
       false,
       "w",
       {{"link", "w"}, {"sub/target.txt", "target"}},
       "link"},
      {"an append goes through the link to its target",
       "link",
       true,
       "+",
       {{"link", "<link>"}, {"sub/target.txt", "target+"}},
       ""},
      {"a write replaces a link to a file not made yet",
       "dangling",
       false,
       "w",
       {{"dangling", "w"}, {"sub/not-yet.txt", "<none>"}},
       "dangling"},
      {"an append makes the file a link leads to",
       "dangling",
       true,
       "+",
       {{"dangling", "<link>"}, {"sub/not-yet.txt", "+"}},
       ""},
      {"an empty body empties the file", "existing.txt", false, "", {{"existing.txt", ""}}, "existing.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree fresh;
    const Answer got = fresh.run(c.name, c.append, c.body);
    EXPECT_TRUE(got.ok) << got.text;
    for (const auto& a : c.after) {
      const fs::path file = fresh.root / a.name;
      if (a.content == "<link>") {
        EXPECT_TRUE(fs::is_symlink(file)) << a.name;
      } else {
        EXPECT_FALSE(fs::is_symlink(file)) << a.name;
        EXPECT_EQ(slurp(file), a.content) << a.name;
      }
    }
    // the temporary files of the name written, its own and the killed writer's, are gone
    for (const std::string& name : names_in(fresh.root))
      EXPECT_TRUE(c.swept.empty() || !base::is_temp_file_name(name, c.swept)) << name;
  }
}

TEST(FileWrites, ABodyInPiecesIsWrittenWholeAndOneThatFailsChangesNothing) {
  Tree t;
  const fs::path& root = t.root;
  const std::vector<std::string> pieces = {pattern(65536, 1), pattern(65536, 2), pattern(1000, 4)};
  for (const bool append : {false, true}) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE((append ? "append, " : "replace, ") + std::string(fails ? "failing" : "whole"));
      write(root / "existing.txt", "0123456789");
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      Answer out;
      ServiceCall c = write_call(root / "existing.txt", append);
      c.respond = [&](bool ok, std::string, std::string body) {
        std::lock_guard lock(mu);
        out = {ok, body};
        done = true;
        cv.notify_all();
      };
      // A failing body is answered by its reader; the write only lets go of its file.
      auto body = std::make_shared<Pieces>(pieces, fails ? std::optional<std::string>("cut") : std::nullopt);
      auto seen = std::make_shared<bool>(false);
      run_write_call(t.scope, std::move(c), body, seen);
      std::weak_ptr<bool> held = seen;
      seen.reset();
      if (!fails) {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
        EXPECT_TRUE(out.ok) << out.text;
      }
      for (int i = 0; i < 60000 && !held.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(held.expired()) << "the write never ended";
      const std::string joined = pieces[0] + pieces[1] + pieces[2];
      const std::string want = fails ? "0123456789" : append ? "0123456789" + joined : joined;
      EXPECT_EQ(slurp(root / "existing.txt"), want);
      for (const std::string& name : names_in(root))
        EXPECT_FALSE(base::is_temp_file_name(name, "existing.txt")) << name;
    }
  }
}

// Where two bodies meet at their ends, so that their appends finish together.
struct Meeting {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  void arrive() {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // The bound only keeps a lone body from waiting for ever.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived >= 2; });
  }
};

class MeetsAtItsEnd final : public BodyReader {
 public:
  MeetsAtItsEnd(std::string bytes, std::shared_ptr<Meeting> meeting)
      : bytes_(std::move(bytes)), meeting_(std::move(meeting)) {}
  void next(Got got) override {
    if (!given_) {
      given_ = true;
      return got(bytes_, nullptr);
    }
    meeting_->arrive();
    got({}, nullptr);
  }

 private:
  std::string bytes_;
  std::shared_ptr<Meeting> meeting_;
  bool given_ = false;
};

// Two appends to one file not there yet: the one that finds it made meanwhile
// adds to it, and both byte runs are there, whole.
TEST(FileWrites, TwoAppendsToANewFileBothLand) {
  Tree t;
  const std::string a = pattern(3000, 7), b = pattern(2000, 11);
  for (int i = 0; i < 40 && !::testing::Test::HasFailure(); ++i) {
    SCOPED_TRACE(i);
    const fs::path file = t.root / ("new" + std::to_string(i) + ".txt");
    auto meeting = std::make_shared<Meeting>();
    Answer got_b;
    std::thread other([&] {
      got_b = write_calls::run_write(t.scope, write_call(file, true), std::make_shared<MeetsAtItsEnd>(b, meeting));
    });
    const Answer got_a =
        write_calls::run_write(t.scope, write_call(file, true), std::make_shared<MeetsAtItsEnd>(a, meeting));
    other.join();
    EXPECT_TRUE(got_a.ok) << got_a.text;
    EXPECT_TRUE(got_b.ok) << got_b.text;
    const std::string content = slurp(file);
    EXPECT_TRUE(content == a + b || content == b + a) << content.size() << " bytes";
  }
}

// The file-size limit stops the append part way, after the body waited whole
// in its temporary file.
TEST(FileWrites, AnAppendThatFailsPartWayLeavesTheFileAsItWas) {
  Tree t;
  const fs::path& root = t.root;
  const std::string before = pattern(1 << 20, 5);
  write(root / "existing.txt", before);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit low = old;
  low.rlim_cur = before.size() + 100 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  const Answer got = t.run("existing.txt", true, pattern(256 * 1024, 6));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "failed to write file " + (root / "existing.txt").string() + ": File too large");
  EXPECT_EQ(fs::file_size(root / "existing.txt"), before.size());
  EXPECT_EQ(slurp(root / "existing.txt"), before);
  for (const std::string& name : names_in(root)) EXPECT_FALSE(base::is_temp_file_name(name, "existing.txt")) << name;
}

// The file the read is of, opened again for writing (it is open for reading only).
base::UniqueFd writable(int fd) {
  return base::UniqueFd(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
}

TEST(FileReads, AFileIsReadAtTheSizeItHadWhenOpened) {
  const struct {
    const char* what;
    base::ReadAt read;
    std::string answer;  // the bytes, or the error text after the path
  } cases[] = {
      {"answered at most 4 bytes a read",
       [](int fd, void* to, std::size_t len, off_t at) { return ::pread(fd, to, std::min<std::size_t>(len, 4), at); },
       "0123456789"},
      {"grown meanwhile",
       [](int fd, void* to, std::size_t len, off_t at) {
         if (at == 0) base::write_all(writable(fd).get(), "more", 4);
         return ::pread(fd, to, len, at);
       },
       "0123456789"},
      {"cut meanwhile",
       [](int fd, void* to, std::size_t len, off_t at) {
         if (at == 0 && ::ftruncate(writable(fd).get(), 3) != 0) return ssize_t(-1);
         return ::pread(fd, to, len, at);
       },
       " ended after 3 of the 10 bytes it had when opened"},
  };
  for (const auto& c : cases) {
    Tree t;
    const fs::path file = t.root / "existing.txt";
    std::string got;
    try {
      got = fs_read_file(t.scope, file, c.read);
    } catch (const std::exception& e) {
      got = std::string(e.what()).starts_with(file.string()) ? e.what() + file.string().size() : e.what();
    }
    EXPECT_EQ(got, c.answer) << c.what;
  }
}

TEST(FileReads, OnlyARegularFileIsRead) {
  Tree t;
  ASSERT_EQ(::mkfifo((t.root / "pipe").c_str(), 0600), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"sub", "Is a directory"}, {"pipe", "not a regular file"},  // without waiting for a writer
  };
  for (const auto& [name, why] : cases) {
    const fs::path path = t.root / name;
    auto read = std::async(std::launch::async, [&] {
      try {
        fs_read_file(t.scope, path);
        return std::string("read");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
    // The bound only keeps a broken build from hanging: a writer then lets the read go.
    const bool waited = read.wait_for(std::chrono::minutes(1)) != std::future_status::ready;
    if (waited) base::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_FALSE(waited) << name << " was waited for";
    EXPECT_EQ(read.get(), "failed to read file " + path.string() + ": " + why);
  }
}

}  // namespace
}  // namespace shell
