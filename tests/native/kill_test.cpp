// Kills at random moments: a child process rewrites metadata.json, rewrites
// the store file, copies a watermark into the configuration folder, or
// imports three large pictures, in a loop, and is killed with SIGKILL. After
// every kill each file parses and holds the old or the new content, no file
// is partial, no thumbnail stands without its original, temporary files do
// not pile up, and importing again what is missing succeeds.
//
// TREVALLION_KILLS sets the kills per path (default 50, 20 for the import;
// scripts/fuzz --kills N).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "base/atomic_file.h"
#include "gallery_tree.h"
#include "src/commands/gallery/records.h"

namespace trevallion::testing {
namespace {

using Clock = std::chrono::steady_clock;

// `usual` unless TREVALLION_KILLS sets the number.
int kills_per_path(int usual = 50) {
  const char* v = std::getenv("TREVALLION_KILLS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : usual;
}

// A kill of the import costs about a second (a round of 24 MB, then the
// import of what is missing), so fewer of them by default.
#ifdef TREVALLION_SANITIZE
constexpr int kImportKills = 6;
#else
constexpr int kImportKills = 20;
#endif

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
  for (const auto& e : fs::directory_iterator(dir)) n += base::is_temp_file_name(e.path().filename().string(), base);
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
  base::replace_file(file, a);
  EXPECT_EQ(temp_count(dir.path(), ".trevallion.dat"), 0u);
}

TEST(KillSafety, WatermarkCopies) {
  TempDir dir;
  const fs::path config = dir.path() / "config", copy = config / "watermark.png";
  fs::create_directories(config);
  // Two sources of one extension, neither a prefix of the other.
  const std::string a(12 << 20, 'a'), b(9 << 20, 'b');
  write_text(dir.path() / "a.png", a);
  write_text(dir.path() / "b.png", b);
  write_text(copy, std::string(3 << 20, 'o'));
  const std::string old = read_text(copy);
  std::vector<std::string> args = {"watermark", config.string(), (dir.path() / "a.png").string(),
                                   (dir.path() / "b.png").string()};
  kill_repeatedly(args, "saved", kills_per_path(), [&](const Child&) {
    const std::string now = read_text(copy);
    EXPECT_TRUE(now == old || now == a || now == b) << "watermark.png holds " << now.size() << " bytes of no source";
    // Nothing else in the folder but files in the making.
    for (const auto& e : fs::directory_iterator(config)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "watermark.png" || base::is_temp_file_name(name, "watermark.png")) << name;
    }
    EXPECT_LE(temp_count(config, "watermark.png"), 2u);
  });
  // The next copy sweeps what the killed ones left.
  Child last;
  args.push_back("once");
  ASSERT_TRUE(last.start(args)) << last.text();
  EXPECT_EQ(last.wait_exit(), 0) << last.text();
  EXPECT_TRUE(read_text(copy) == a);
  EXPECT_EQ(temp_count(config, "watermark.png"), 0u);
}

// Large files that are quick to thumbnail: a small picture after `segments`
// segments of application data (64 KB each).
std::string padded_jpeg(int segments) {
  if (VIPS_INIT("kill_test") != 0) return {};
  VipsImage *noise = nullptr, *cast = nullptr;
  void* buf = nullptr;
  std::size_t size = 0;
  const bool made = vips_gaussnoise(&noise, 1200, 800, "mean", 128.0, "sigma", 60.0, nullptr) == 0 &&
                    vips_cast(noise, &cast, VIPS_FORMAT_UCHAR, nullptr) == 0 &&
                    vips_jpegsave_buffer(cast, &buf, &size, "Q", 95, nullptr) == 0;
  const std::string jpeg = made ? std::string(static_cast<const char*>(buf), size) : "";
  g_free(buf);
  if (cast) g_object_unref(cast);
  if (noise) g_object_unref(noise);
  if (jpeg.empty()) return {};
  std::string segment = "\xFF\xEF\xFF\xFF";
  segment.resize(2 + 0xFFFF, 'p');
  std::string padded = jpeg.substr(0, 2);
  for (int i = 0; i < segments; ++i) padded += segment;
  return padded + jpeg.substr(2);
}

bool decodes_whole(const fs::path& file) {
  VipsImage* t = vips_image_new_from_file(file.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  double mean = 0;
  const bool whole = t && vips_avg(t, &mean, nullptr) == 0;
  if (t) g_object_unref(t);
  vips_error_clear();
  return whole;
}

TEST(KillSafety, PictureImports) {
  GalleryTree tree;
  const fs::path g = tree.add("K");
  // Three pictures of about 5, 7 and 9 MB.
  const int segments[] = {80, 110, 140};
  std::vector<std::string> names, sources;
  std::vector<std::string> args = {"import", tree.root.string(), "K"};
  for (int s : segments) {
    names.push_back("large" + std::to_string(names.size()) + ".jpg");
    sources.push_back(padded_jpeg(s));
    ASSERT_FALSE(sources.back().empty()) << vips_error_buffer();
    const fs::path file = tree.app->root.path() / names.back();
    write_text(file, sources.back());
    args.push_back(file.string());
  }
  auto upload = [&](const std::vector<std::size_t>& which) {
    json::Value list = json::Value::array();
    for (std::size_t i : which) list.push_back(args[3 + i]);
    return tree.call("upload_pictures", {{"galleryId", "K"}, {"filePaths", list}});
  };
  const std::string exists = "Failed to copy file: " + std::string(std::strerror(EEXIST));

  int dangling = 0, thumbnail_only = 0, partial = 0, completed = 0, refused = 0;
  const Rounds run = kill_repeatedly(args, "imported", kills_per_path(kImportKills), [&](const Child&) {
    std::vector<std::size_t> missing, without_thumbnail;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const fs::path original = g / "originals" / names[i], thumbnail = g / "thumbnails" / names[i];
      const bool has_original = fs::exists(fs::symlink_status(original));
      const bool has_thumbnail = fs::exists(fs::symlink_status(thumbnail));
      if (has_original && read_text(original) != sources[i]) ++partial, ADD_FAILURE() << "a partial original";
      if (has_thumbnail && !decodes_whole(thumbnail)) ++partial, ADD_FAILURE() << "a partial thumbnail";
      if (has_thumbnail && !has_original) ++thumbnail_only, ADD_FAILURE() << "a thumbnail without its original";
      if (has_original && !has_thumbnail) ++dangling, without_thumbnail.push_back(i);
      if (!has_original) missing.push_back(i);
    }
    // No file in the making is ever among the listed entries of `originals`.
    for (const auto& e : fs::directory_iterator(g / "originals"))
      EXPECT_NE(std::find(names.begin(), names.end(), e.path().filename().string()), names.end()) << e.path();
    EXPECT_LE(temp_count(g, "trevallion-import"), 2u);
    EXPECT_LE(temp_count(g / "thumbnails", "trevallion-thumbnail"), 2u);
    EXPECT_NO_THROW(gallery::read_gallery_record(g));

    // The photographer imports again what is missing: it completes, whatever the kill left.
    if (!missing.empty()) {
      const Answer again = upload(missing);
      EXPECT_TRUE(again.ok) << again.text;
      completed += again.ok;
      for (std::size_t i : missing) {
        EXPECT_TRUE(read_text(g / "originals" / names[i]) == sources[i]) << names[i];
        EXPECT_TRUE(fs::exists(g / "thumbnails" / names[i])) << names[i];
      }
    }
    // A picture whose original stayed without its thumbnail is refused with the import's own text.
    if (!without_thumbnail.empty()) {
      const Answer again = upload(without_thumbnail);
      EXPECT_EQ(again.error(), exists);
      refused += !again.ok;
    }
  });
  // The next import after all that, with whatever the last kill left: it succeeds and leaves nothing behind.
  args.push_back("once");
  Child last;
  ASSERT_TRUE(last.start(args)) << last.text();
  EXPECT_EQ(last.wait_exit(), 0) << last.text();
  EXPECT_EQ(last.count("imported"), 1u) << last.text();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_TRUE(read_text(g / "originals" / names[i]) == sources[i]);
  EXPECT_EQ(temp_count(g, "trevallion-import"), 0u);
  EXPECT_EQ(temp_count(g / "thumbnails", "trevallion-thumbnail"), 0u);
  EXPECT_GT(run.rounds, 0u);
  // Only the instant between the two names leaves an original alone.
  EXPECT_LE(dangling, std::max(1, run.kills / 100)) << "originals left without their thumbnail";
  std::size_t bytes = 0;
  for (const auto& s : sources) bytes += s.size();
  std::printf(
      "[ figures  ] import: %d kills, %d originals without their thumbnail, %d thumbnails without their original, "
      "%d partial files; re-imports: %d completed, %d refused as present; %zu bytes in three pictures\n",
      run.kills, dangling, thumbnail_only, partial, completed, refused, bytes);
}

}  // namespace
}  // namespace trevallion::testing
