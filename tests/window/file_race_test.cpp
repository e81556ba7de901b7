// The file service against a folder swapped for a link to outside while it
// works: every operation, many times, and not one answer or new entry from
// outside the scope.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "shell/platform/file_scope.h"
#include "shell/window/file_service.h"
#include "write_calls.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

#ifdef TREVALLION_SANITIZE
constexpr int kAttempts = 250;
#else
constexpr int kAttempts = 2000;
#endif

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A folder on a memory file system when there is one: the race is about
// names, and the flushes and the removal of thousands of entries cost nothing there.
class ScratchDir {
 public:
  ScratchDir() {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::random_device rd;
    path_ = base / ("trevallion-race-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Swaps two names of one folder (a folder and a link) until stopped.
class Swapper {
 public:
  Swapper(const fs::path& folder, std::string a, std::string b)
      : thread_([this, folder, a = std::move(a), b = std::move(b)] {
          while (!stop_) {
            if (::renameat2(AT_FDCWD, (folder / a).c_str(), AT_FDCWD, (folder / b).c_str(), RENAME_EXCHANGE) == 0)
              ++swaps_;
          }
        }) {}
  ~Swapper() { stop(); }
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

// base/root            the scope
//   d/                 the folder swapped: in.txt ("in-mark"), log.txt
//   swap -> ../outside its partner, a link leading out
// base/outside/        in.txt ("out-mark"), only-out.txt, log.txt
TEST(FileRace, NoOperationReachesOutsideWhileAFolderIsSwappedForALink) {
  ScratchDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "d");
  fs::create_directories(outside);
  write(root / "d" / "in.txt", "in-mark");
  write(root / "d" / "log.txt", "");
  write(outside / "in.txt", "out-mark");
  write(outside / "only-out.txt", "x");
  write(outside / "log.txt", "");
  fs::create_directory_symlink("../outside", root / "swap");
  FolderScope scope;
  scope.add_root(root, true);

  struct Answer {
    bool ok = false;
    std::string body;
  };
  struct Case {
    std::string op;
    std::function<std::string(int)> path;  // of attempt i, below root/d
    bool header;                           // the path in a header, as writes send it
    std::string options;                   // JSON
    std::function<bool(const Answer&)> from_outside;
  };
  const auto never = [](const Answer&) { return false; };
  const auto says = [](std::string mark) {
    return [mark](const Answer& a) { return a.ok && a.body.find(mark) != std::string::npos; };
  };
  const Case cases[] = {
      {"read_file", [](int) { return "in.txt"; }, false, "{}", says("out-mark")},
      {"read_text_file", [](int) { return "in.txt"; }, false, "{}", says("out-mark")},
      {"exists", [](int) { return "only-out.txt"; }, false, "{}",
       [](const Answer& a) { return a.ok && a.body == "true"; }},
      {"read_dir", [](int) { return ""; }, false, "{}", says("only-out")},
      {"write_file", [](int i) { return "w" + std::to_string(i); }, true, "{}", never},
      {"write_file", [](int) { return "log.txt"; }, true, R"({"append":true})", never},
      {"write_file", [](int i) { return "a" + std::to_string(i); }, true, R"({"append":true})", never},
      {"mkdir", [](int i) { return "m" + std::to_string(i); }, false, "{}", never},
      {"mkdir", [](int i) { return "r" + std::to_string(i) + "/x"; }, false, R"({"recursive":true})", never},
  };

  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.insert(e.path().filename().string());
    return names;
  };
  for (const Case& c : cases) {
    const auto before = listing();
    const auto log_before = fs::file_size(outside / "log.txt");
    Swapper swapper(root, "d", "swap");
    int answered_from_outside = 0, refused = 0;
    for (int i = 0; i < kAttempts; ++i) {
      const std::string path = (root / "d" / c.path(i)).string();
      Answer answer;
      if (c.header) {
        const auto written = write_calls::run_write(scope, write_calls::write_call(path, c.options), "p");
        answer = {written.ok, written.text};
      } else {
        ServiceCall call;
        call.name = "plugin:fs|" + c.op;
        call.operation = c.op;
        call.arguments["path"] = path;
        call.arguments["options"] = json::parse(c.options);
        call.respond = [&](bool ok, std::string, std::string body) { answer = {ok, std::move(body)}; };
        if (file_call_refusal(scope, call)) continue;
        run_file_call(scope, call);
      }
      if (c.from_outside(answer)) ++answered_from_outside;
      if (!answer.ok) ++refused;
    }
    const long swaps = swapper.stop();
    const std::string what = c.op + " " + c.options;
    EXPECT_EQ(answered_from_outside, 0) << what;
    const auto after = listing();
    std::size_t made_outside = 0;
    for (const std::string& name : after) made_outside += before.count(name) == 0 ? 1 : 0;
    EXPECT_EQ(made_outside, 0u) << what;
    EXPECT_EQ(fs::file_size(outside / "log.txt"), log_before) << what << ": written outside";
    EXPECT_GT(swaps, 0) << what;
    // Both layouts were met: answers from inside and refusals of the link.
    EXPECT_GT(refused, 0) << what;
    EXPECT_LT(refused, kAttempts) << what;
    // Folders swapped back, so that the next case starts from the same tree.
    if (fs::is_symlink(root / "d")) {
      ASSERT_EQ(::renameat2(AT_FDCWD, (root / "d").c_str(), AT_FDCWD, (root / "swap").c_str(), RENAME_EXCHANGE), 0);
    }
  }
}

// The last name of a path not there yet, put in place as a link to outside
// and taken away again without pause, while the scope creates the entry:
// the file is made inside, or the call is refused; nothing is made through
// the link.
TEST(FileRace, NoEntryIsMadeThroughALinkPutInPlaceOfTheLastName) {
  ScratchDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(root / "d");
  fs::create_directories(outside);
  FolderScope scope;
  scope.add_root(root, true);
  const std::string link = (root / "d" / "n").string();
  const std::string target = (outside / "made.txt").string();
  std::atomic<bool> stop{false};
  std::atomic<long> placed{0};
  std::thread flipper([&] {
    while (!stop) {
      if (::symlink(target.c_str(), link.c_str()) == 0) {
        ++placed;
        ::unlink(link.c_str());
      }
    }
  });
  struct Case {
    std::string what;
    FolderScope::Open how;
  };
  FolderScope::Open create, append;
  create.flags = O_WRONLY | O_CREAT;
  create.mode = 0666;
  append.flags = O_WRONLY | O_APPEND | O_CREAT;
  append.mode = 0666;
  const Case cases[] = {{"create", create}, {"append", append}};
  for (const Case& c : cases) {
    int made = 0, refused = 0;
    for (int i = 0; i < kAttempts && !fs::exists(target); ++i) {
      auto entry = scope.open(root / "d" / "n", c.how);
      if (!entry) {
        ++refused;
        continue;
      }
      if (!entry->file) continue;
      ++made;
      ::unlinkat(entry->folder.get(), entry->name.c_str(), 0);
    }
    EXPECT_FALSE(fs::exists(target)) << c.what << ": made through the link";
    EXPECT_GT(made, 0) << c.what;
    EXPECT_GT(refused, 0) << c.what;
  }
  stop = true;
  flipper.join();
  EXPECT_GT(placed, 0);
}

}  // namespace
}  // namespace shell
