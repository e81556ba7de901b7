// Kills at random moments: a child process rewrites metadata.json, rewrites
// the store file, or imports a large picture, in a loop, and is killed with
// SIGKILL. After every kill each file parses and holds the old or the new
// content, no original is partial, temporary files do not pile up, and the
// next import of a picture whose copy was killed succeeds.
//
// TREVALLION_KILLS sets the kills per path (default 50; scripts/fuzz --kills N).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "gallery_tree.h"
#include "shell/atomic_file.h"
#include "src/commands/gallery/records.h"

namespace trevallion::testing {
namespace {

using Clock = std::chrono::steady_clock;

int kills_per_path() {
  const char* v = std::getenv("TREVALLION_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 50;
}

// The serving child (tests/native/kill/child.cpp) and the worker it runs.
class Child {
 public:
  Child() {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    server_ = ::fork();
    if (server_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::execl(TREVALLION_KILL_CHILD, TREVALLION_KILL_CHILD, "serve", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    out_ = out[0];
    in_ = in[1];
  }
  ~Child() {
    if (worker_ > 0) kill();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (server_ > 0) ::waitpid(server_, nullptr, 0);
  }

  // Starts a worker; false when it does not get ready.
  bool start(const std::vector<std::string>& args) {
    text_.clear();
    std::string line;
    for (const auto& a : args) line += a + " ";
    line.back() = '\n';
    if (::write(in_, line.data(), line.size()) != ssize_t(line.size())) return false;
    if (!wait_for("ready")) return false;
    worker_ = std::atoi(text_.c_str() + text_.find("ready ") + 6);
    return worker_ > 0;
  }
  // Kills the worker and waits until it is gone.
  void kill() {
    ::kill(worker_, SIGKILL);
    wait_for("reaped");
    worker_ = -1;
  }
  // Waits for a worker that ends by itself; its exit status.
  int wait_exit() {
    wait_for("reaped");
    worker_ = -1;
    const auto at = text_.find("reaped ");
    return at == std::string::npos ? -1 : std::atoi(text_.c_str() + at + 7);
  }

  // Reads until `line` has come `times` times, or the bound passes.
  bool wait_for(const std::string& line, std::size_t times = 1) {
    const auto until = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      if (count(line) >= times) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0 || !read_some(int(left))) return count(line) >= times;
    }
  }
  std::size_t count(const std::string& word) const {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text_.find(word, at)) != std::string::npos; at += word.size())
      n += at == 0 || text_[at - 1] == '\n';
    return n;
  }
  const std::string& text() const { return text_; }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    text_.append(buf, std::size_t(n));
    return true;
  }

  pid_t server_ = -1;
  pid_t worker_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string text_;
};

std::size_t temp_count(const fs::path& dir, std::string_view base) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += shell::is_temp_file_name(e.path().filename().string(), base);
  return n;
}

// Kills `kills` children of `args`, each at a random moment within about one
// round after it is ready; `check` runs after every kill.
struct Rounds {
  int kills = 0;
  std::size_t rounds = 0;  // rounds the children completed
};
Rounds kill_repeatedly(const std::vector<std::string>& args, const std::string& round, int kills,
                       const std::function<void(const Child& killed)>& check) {
  Rounds run;
  std::mt19937 rng{std::random_device{}()};
  Child c;
  // One round's length, from a worker left running for three rounds.
  double round_ms = 0;
  {
    EXPECT_TRUE(c.start(args)) << c.text();
    const auto start = Clock::now();
    EXPECT_TRUE(c.wait_for(round, 3)) << c.text();
    round_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 3;
    c.kill();
    run.rounds += c.count(round);
    check(c);
  }
  std::uniform_real_distribution<double> moment(0, round_ms * 1.2);
  for (int k = 1; k <= kills && !::testing::Test::HasFatalFailure(); ++k) {
    if (!c.start(args)) {
      ADD_FAILURE() << "child not ready: " << c.text();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(long(moment(rng) * 1000)));
    c.kill();
    run.rounds += c.count(round);
    EXPECT_EQ(c.text().find("failed"), std::string::npos) << c.text();
    check(c);
    ++run.kills;
  }
  std::printf("[ figures  ] %s: %d kills survived, %zu rounds completed, one round %.1f ms\n", args[0].c_str(),
              run.kills, run.rounds, round_ms);
  return run;
}

gallery::Gallery record_with(const std::string& description) {
  gallery::Gallery g = gallery::gallery_from_json(GalleryTree::record("K"));
  g.description = description;
  return g;
}

TEST(KillSafety, MetadataRewrites) {
  GalleryTree tree;
  const fs::path g = tree.add("K");
  const std::string a = json::to_pretty(gallery::to_json(record_with(std::string(400000, 'a'))));
  const std::string b = json::to_pretty(gallery::to_json(record_with(std::string(300000, 'b'))));
  write_text(g / "metadata.json", a);
  kill_repeatedly({"record", g.string()}, "w", kills_per_path(), [&](const Child&) {
    const std::string now = read_text(g / "metadata.json");
    EXPECT_TRUE(now == a || now == b) << "metadata.json holds " << now.size() << " bytes of neither content";
    EXPECT_NO_THROW(gallery::read_gallery_record(g));
    EXPECT_LE(temp_count(g, "metadata.json"), 2u);
  });
  gallery::write_gallery_record(g, record_with("done"));
  EXPECT_EQ(temp_count(g, "metadata.json"), 0u);
}

TEST(KillSafety, StoreRewrites) {
  TempDir dir;
  const fs::path file = dir.path() / ".trevallion.dat";
  auto value = [](char c, std::size_t n) {
    return json::to_pretty(json::Value{{"settings", {{"initialized", true}, {"localRootFolder", std::string(n, c)}}}});
  };
  const std::string a = value('a', 400000), b = value('b', 300000);
  write_text(file, a);
  kill_repeatedly({"store", dir.path().string()}, "w", kills_per_path(), [&](const Child&) {
    const std::string now = read_text(file);
    EXPECT_TRUE(now == a || now == b) << "the store file holds " << now.size() << " bytes of neither content";
    EXPECT_NO_THROW(json::parse_object(now));
    EXPECT_LE(temp_count(dir.path(), ".trevallion.dat"), 2u);
  });
  shell::replace_file(file, a);
  EXPECT_EQ(temp_count(dir.path(), ".trevallion.dat"), 0u);
}

TEST(KillSafety, PictureImports) {
  GalleryTree tree;
  const fs::path g = tree.add("K");
  // A large file that is quick to thumbnail: a small picture after 150 segments of application data.
  const fs::path picture = tree.app->root.path() / "large.jpg";
  {
    ASSERT_EQ(VIPS_INIT("kill_test"), 0);
    VipsImage *noise = nullptr, *cast = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, 1200, 800, "mean", 128.0, "sigma", 60.0, nullptr), 0);
    ASSERT_EQ(vips_cast(noise, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
    void* buf = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(vips_jpegsave_buffer(cast, &buf, &size, "Q", 95, nullptr), 0) << vips_error_buffer();
    const std::string jpeg(static_cast<const char*>(buf), size);
    g_free(buf);
    g_object_unref(cast);
    g_object_unref(noise);
    std::string segment = "\xFF\xEF\xFF\xFF";
    segment.resize(2 + 0xFFFF, 'p');
    std::string padded = jpeg.substr(0, 2);
    for (int i = 0; i < 150; ++i) padded += segment;
    write_text(picture, padded + jpeg.substr(2));
  }
  const std::string source = read_text(picture);
  int killed_copies = 0, whole_originals = 0, thumbnails = 0, reimports = 0;
  bool reimport_due = false;
  std::vector<std::string> args = {"import", tree.root.string(), "K", picture.string()};
  const Rounds run = kill_repeatedly(args, "imported", kills_per_path(), [&](const Child& killed) {
    // The child started over the last killed copy imported before its own kill.
    if (reimport_due && killed.count("imported") > 0) ++reimports, reimport_due = false;
    const bool original = fs::exists(fs::symlink_status(g / "originals" / "large.jpg"));
    const bool thumbnail = fs::exists(fs::symlink_status(g / "thumbnails" / "large.jpg"));
    for (const auto& e : fs::directory_iterator(g / "originals")) EXPECT_EQ(e.path().filename(), "large.jpg");
    if (original) {
      ++whole_originals;
      EXPECT_TRUE(read_text(g / "originals" / "large.jpg") == source) << "a partial original";
    }
    if (thumbnail) {
      ++thumbnails;
      EXPECT_TRUE(original) << "a thumbnail without its original";
      VipsImage* t = vips_image_new_from_file((g / "thumbnails" / "large.jpg").c_str(), "fail_on",
                                              VIPS_FAIL_ON_TRUNCATED, nullptr);
      double mean = 0;
      EXPECT_TRUE(t && vips_avg(t, &mean, nullptr) == 0) << "a partial thumbnail";
      if (t) g_object_unref(t);
    }
    const std::size_t copies = temp_count(g, "trevallion-import");
    EXPECT_LE(copies, 2u);
    EXPECT_LE(temp_count(g / "thumbnails", "trevallion-thumbnail"), 2u);
    if (!original && copies > 0) {
      ++killed_copies;
      reimport_due = true;
    }
    EXPECT_NO_THROW(gallery::read_gallery_record(g));
  });
  // The next import after all that, with whatever the last kill left: it succeeds and leaves nothing behind.
  args.push_back("once");
  Child last;
  ASSERT_TRUE(last.start(args)) << last.text();
  EXPECT_EQ(last.wait_exit(), 0) << last.text();
  EXPECT_EQ(last.count("imported"), 1u) << last.text();
  if (reimport_due) ++reimports;
  EXPECT_TRUE(read_text(g / "originals" / "large.jpg") == source);
  EXPECT_EQ(temp_count(g, "trevallion-import"), 0u);
  EXPECT_EQ(temp_count(g / "thumbnails", "trevallion-thumbnail"), 0u);
  // Every child that reached the end of an import, the ones started over a
  // killed copy among them, imported: none was refused.
  EXPECT_GT(run.rounds, 0u);
  if (killed_copies > 0) {
    EXPECT_GT(reimports, 0);
  }
  std::printf(
      "[ figures  ] import: %d kills during the copy (%d re-imported), %d left a whole original, %d a thumbnail; "
      "%zu bytes\n",
      killed_copies, reimports, whole_originals, thumbnails, source.size());
}

}  // namespace
}  // namespace trevallion::testing
