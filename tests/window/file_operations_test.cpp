// The file service's writes: what each leaves on disk, a body that comes in
// pieces or stops part way, and an append that fails part way.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "shell/atomic_file.h"
#include "shell/read_file.h"
#include "shell/services/file_scope.h"
#include "shell/window/file_service.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string slurp(const fs::path& file) { return read_whole_file_if_any(file).value_or("<none>"); }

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

struct Outcome {
  bool ok = false;
  std::string text;
};

ServiceCall write_call(const fs::path& path, bool append, Outcome& out) {
  ServiceCall c;
  c.name = "plugin:fs|write_file";
  c.operation = "write_file";
  c.headers["path"] = path.string();
  if (append) c.headers["options"] = R"({"append":true})";
  c.respond = [&out](bool ok, std::string, std::string body) {
    out.ok = ok;
    out.text = ok ? body : json::parse(body).get<std::string>();
  };
  return c;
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
    write(root / temp_file_name("existing.txt"), "stale");
    write(root / temp_file_name("link"), "stale");
    scope.add_root(root, true);
  }

  Outcome run(const std::string& name, bool append, const std::string& body) {
    Outcome out;
    ServiceCall c = write_call(root / name, append, out);
    c.payload = body;
    if (auto refused = file_call_refusal(scope, c)) return {false, *refused};
    run_file_call(scope, c);
    return out;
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
    const Outcome got = fresh.run(c.name, c.append, c.body);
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
      EXPECT_TRUE(c.swept.empty() || !is_temp_file_name(name, c.swept)) << name;
  }
}

// A body given piece by piece, as the bridge reads it, on the file workers.
class Pieces final : public BodyReader {
 public:
  Pieces(std::vector<std::string> pieces, std::optional<std::string> error)
      : pieces_(std::move(pieces)), error_(std::move(error)) {}
  void next(Got got) override {
    if (at_ < pieces_.size()) return got(pieces_[at_++], nullptr);
    if (error_) return got({}, &*error_);
    got({}, nullptr);
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
  std::optional<std::string> error_;
};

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
      Outcome out;
      ServiceCall c = write_call(root / "existing.txt", append, out);
      c.respond = [&](bool ok, std::string, std::string body) {
        std::lock_guard lock(mu);
        out = {ok, body};
        done = true;
        cv.notify_all();
      };
      // A failing body is answered by its reader; the write only lets go of its file.
      auto body = std::make_shared<Pieces>(pieces, fails ? std::optional<std::string>("cut") : std::nullopt);
      auto seen = std::make_shared<bool>(false);
      run_write_call(t.scope, std::move(c), body, on_file_workers, seen);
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
      for (const std::string& name : names_in(root)) EXPECT_FALSE(is_temp_file_name(name, "existing.txt")) << name;
    }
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
  const Outcome got = t.run("existing.txt", true, pattern(256 * 1024, 6));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "failed to write file " + (root / "existing.txt").string() + ": File too large");
  EXPECT_EQ(fs::file_size(root / "existing.txt"), before.size());
  EXPECT_EQ(slurp(root / "existing.txt"), before);
  for (const std::string& name : names_in(root)) EXPECT_FALSE(is_temp_file_name(name, "existing.txt")) << name;
}

}  // namespace
}  // namespace shell
