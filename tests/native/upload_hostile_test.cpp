// upload_pictures against hostile files: special files as sources, links and
// folders planted in the gallery, damaged data of every format and declared
// sizes past the limit, a chunk longer than its file, a file cut while its
// thumbnail job reads it. Each import ends in its text, originals already
// stored and files outside the gallery stay as they were, and nothing of a
// failed copy or save is left behind. Each hostile picture's thumbnail job,
// run alone in a process of its own, stays within a bound of memory and
// processor time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "gallery_tree.h"
#include "src/commands/gallery/upload_calls.h"
#include "src/imaging/thumbnail.h"

extern char** environ;

namespace trevallion::testing {
namespace {

// Noise, so that cutting the file cuts pixel data and not only headers.
void noise_picture(const fs::path& path, int w, int h) {
  ASSERT_EQ(VIPS_INIT("upload_hostile_test"), 0);
  VipsImage *noise = nullptr, *bands = nullptr, *cast = nullptr, *out = nullptr;
  ASSERT_EQ(vips_gaussnoise(&noise, w, h, "mean", 128.0, "sigma", 40.0, nullptr), 0);
  VipsImage* three[] = {noise, noise, noise};
  ASSERT_EQ(vips_bandjoin(three, &bands, 3, nullptr), 0);
  ASSERT_EQ(vips_cast(bands, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
  ASSERT_EQ(vips_copy(cast, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  EXPECT_EQ(vips_image_write_to_file(out, path.c_str(), nullptr), 0) << vips_error_buffer();
  for (VipsImage* i : {noise, bands, cast, out}) g_object_unref(i);
}

// The width of a picture whose every pixel decodes; -1 otherwise.
int decoded_width(const fs::path& path) {
  VipsImage* image = vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr);
  if (!image) return -1;
  double mean = 0;
  const int w = vips_avg(image, &mean, nullptr) == 0 ? image->Xsize : -1;
  g_object_unref(image);
  return w;
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}
void put_le16(std::string& s, std::size_t at, unsigned v) {
  s[at] = char(v & 0xFF);
  s[at + 1] = char((v >> 8) & 0xFF);
}
unsigned le16(const std::string& s, std::size_t at) {
  return unsigned((unsigned char)s[at]) | unsigned((unsigned char)s[at + 1]) << 8;
}
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | std::uint32_t(le16(s, at + 2)) << 16; }

// The file with its header claiming `side` x `side` pixels (the data stays as it was).
std::string declare_side(std::string b, const std::string& ext, unsigned side) {
  if (ext == ".jpg") {
    const auto at = b.find("\xFF\xC0");
    EXPECT_NE(at, std::string::npos);
    b[at + 5] = char(side >> 8), b[at + 6] = char(side & 0xFF);
    b[at + 7] = char(side >> 8), b[at + 8] = char(side & 0xFF);
  } else if (ext == ".png") {
    put_be32(b, 16, side);
    put_be32(b, 20, side);
    put_be32(b, 29, crc32(b.substr(12, 17)));
  } else if (ext == ".gif") {
    put_le16(b, 6, side);
    put_le16(b, 8, side);
    std::size_t at = 13;
    if (b[10] & 0x80) at += 3u << (1 + (b[10] & 7));
    while (b[at] == 0x21) {  // extensions before the first frame
      at += 2;
      while (b[at] != 0) at += 1 + (unsigned char)b[at];
      ++at;
    }
    EXPECT_EQ(b[at], 0x2C);
    put_le16(b, at + 5, side);
    put_le16(b, at + 7, side);
  } else if (ext == ".webp") {
    if (b.substr(12, 4) == "VP8X") {  // the canvas, 24 bits each less one
      for (std::size_t at : {24u, 27u}) put_le16(b, at, (side - 1) & 0xFFFF), b[at + 2] = char((side - 1) >> 16);
    }
    const auto frame = b.find("VP8 ");
    EXPECT_NE(frame, std::string::npos);
    put_le16(b, frame + 14, side & 0x3FFF);
    put_le16(b, frame + 16, side & 0x3FFF);
  } else if (ext == ".tif") {
    EXPECT_EQ(b.substr(0, 2), "II");
    const std::size_t ifd = le32(b, 4);
    for (unsigned i = 0, n = le16(b, ifd); i < n; ++i) {
      const std::size_t e = ifd + 2 + 12 * i;
      const unsigned tag = le16(b, e);
      if (tag != 256 && tag != 257) continue;
      if (le16(b, e + 2) == 3)
        put_le16(b, e + 8, side);
      else
        put_le16(b, e + 8, side & 0xFFFF), put_le16(b, e + 10, side >> 16);
    }
  }
  return b;
}

// The file with a text chunk after its header that declares 0x7FFFFFFF bytes
// and holds about 2 KB.
std::string with_oversized_chunk(std::string png) {
  std::string chunk = "\x7F\xFF\xFF\xFFtEXt";
  chunk += std::string(2000, 'x');
  return png.insert(33, chunk);
}

// The processor time this process has used so far, every thread counted, in
// seconds: unlike the time on the clock, the machine's load does not change it.
double cpu_seconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A process of this test program started with this variable set makes the
// thumbnails of the files listed in the file it names, one after the other,
// before any test runs; writes a line for each into that file's ".cost"
// (failed or not, the peak memory so far, the job's processor time) and ends.
constexpr const char* kAloneVariable = "TREVALLION_THUMBNAILS_ALONE";
const bool alone_child = [] {
  const char* list = std::getenv(kAloneVariable);
  if (!list) return false;
  trevallion::imaging::start();
  std::ifstream in(list);
  std::ofstream out(std::string(list) + ".cost");
  for (std::string source; std::getline(in, source);) {
    const double start = cpu_seconds();
    const auto error = trevallion::imaging::make_thumbnail(source, source + ".thumb.png", nullptr);
    out << (error ? "failed" : "made") << ' ' << peak_kib() << ' ' << cpu_seconds() - start << std::endl;
  }
  std::_Exit(0);
}();

struct Cost {
  std::string outcome;
  long peak_kib = 0;
  double cpu_seconds = 0;
};

// The costs of the thumbnail jobs of `sources`, run in a fresh process.
std::vector<Cost> thumbnails_alone(const fs::path& list, const std::vector<fs::path>& sources) {
  {
    std::ofstream out(list);
    for (const auto& s : sources) out << s.string() << "\n";
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kAloneVariable) + "=" + list.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, nullptr};
  pid_t pid = 0;
  int status = 0;
  EXPECT_EQ(::posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process ended by a signal or with " << status;
  std::vector<Cost> costs;
  std::ifstream in(list.string() + ".cost");
  for (Cost c; in >> c.outcome >> c.peak_kib >> c.cpu_seconds;) costs.push_back(c);
  return costs;
}

// A source cut to 4 KiB by its thumbnail job's first read, once its copy is
// whole: the job has taken the file's size by then, the original is the
// whole picture, and only the job meets the shorter file.
struct MidJobCut {
  fs::path path;
  struct stat st {};
  std::mutex lock;
  std::condition_variable changed;
  off_t copied = 0;
  bool cut = false;
};
MidJobCut* mid_job_cut = nullptr;

ssize_t counted(int in, ssize_t n) {
  struct stat st {};
  if (n > 0 && ::fstat(in, &st) == 0 && st.st_ino == mid_job_cut->st.st_ino && st.st_dev == mid_job_cut->st.st_dev) {
    std::lock_guard lock(mid_job_cut->lock);
    mid_job_cut->copied += n;
    mid_job_cut->changed.notify_all();
  }
  return n;
}

ssize_t cutting_read(int fd, void* buffer, std::size_t len, off_t at) {
  MidJobCut& c = *mid_job_cut;
  std::unique_lock lock(c.lock);
  if (!c.cut) {
    EXPECT_TRUE(c.changed.wait_for(lock, std::chrono::seconds(60), [&] { return c.copied >= c.st.st_size; }))
        << "the copy did not end";
    fs::resize_file(c.path, 4096);
    c.cut = true;
  }
  lock.unlock();
  return ::pread(fd, buffer, len, at);
}

// The import's calls for a row that cuts `source`.
class CutMidJob {
 public:
  explicit CutMidJob(const fs::path& source) {
    cut_.path = source;
    EXPECT_EQ(::stat(source.c_str(), &cut_.st), 0);
    mid_job_cut = &cut_;
    calls_.copy.copy_range = [](int in, off_t* in_at, int out, off_t* out_at, std::size_t len, unsigned flags) {
      return counted(in, ::copy_file_range(in, in_at, out, out_at, len, flags));
    };
    calls_.read = [](int fd, void* buffer, std::size_t len, off_t at) {
      return counted(fd, ::pread(fd, buffer, len, at));
    };
    calls_.make_thumbnail = [](const base::Source& source, const fs::path& out, const WatermarkBytes& watermark) {
      base::Source read = source;
      if (source.name == mid_job_cut->path) read.read = cutting_read;
      return gallery::make_thumbnail(read, out, watermark);
    };
  }
  ~CutMidJob() { mid_job_cut = nullptr; }
  CutMidJob(const CutMidJob&) = delete;
  CutMidJob& operator=(const CutMidJob&) = delete;
  bool cut() const { return cut_.cut; }
  const gallery::ImportCalls& calls() const { return calls_; }

 private:
  MidJobCut cut_;
  gallery::ImportCalls calls_;
};

class UploadHostile : public ::testing::Test {
 public:
  UploadHostile() {
    fs::create_directories(sources);
    fs::create_directories(outside);
    write_text(victim, "outside the gallery\n");
  }

  // The answer, or a failure when none comes: a source that blocks the
  // worker must fail the test, not hang it.
  std::optional<Answer> upload(const std::string& key, const std::vector<fs::path>& files) {
    json::Value list = json::Value::array();
    for (const auto& f : files) list.push_back(f.string());
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = done->get_future();
    shell::CommandCall c;
    c.name = "upload_pictures";
    c.arguments = json::Value{{"galleryId", key}, {"filePaths", list}};
    c.reply = [done](bool ok, std::string text) { done->set_value({ok, std::move(text)}); };
    std::shared_ptr<shell::AppHandle> handle = tree.app;
    EXPECT_TRUE(dispatch_command(handle, c));
    if (answered.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::nullopt;
    auto [ok, text] = answered.get();
    return Answer{ok, text, json::parse(text)};
  }

  // The same with the file layer's calls `calls`.
  std::optional<Answer> upload(const std::string& key, const std::vector<fs::path>& files,
                               const gallery::ImportCalls& calls) {
    json::Value list = json::Value::array();
    for (const auto& f : files) list.push_back(f.string());
    std::future<Answer> answered = tree.start("upload_pictures", {{"galleryId", key}, {"filePaths", list}},
                                              [calls](shell::AppHandle& app, const commands::Args& args) {
                                                static asio::thread_pool jobs(4);
                                                return commands::upload_pictures_with(app, args, jobs, calls);
                                              });
    if (answered.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::nullopt;
    return answered.get();
  }

  GalleryTree tree;
  fs::path sources = tree.app->root.path() / "chosen";
  fs::path outside = tree.app->root.path() / "outside";
  fs::path victim = outside / "victim.jpg";
};

std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) names = listing(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UploadHostile, EachEndsInItsTextAndChangesNothingOutside) {
  struct Case {
    std::string what;
    // Makes the hostile files; answers the path to import.
    std::function<fs::path(UploadHostile&, const fs::path& gallery)> setup;
    std::string error;  // prefix; empty: the import succeeds
    std::string mentions;
    std::vector<std::string> originals;  // besides "kept.jpg"
    std::vector<std::string> thumbnails;
    long file_size_limit = 0;  // bytes a process may write to one file during the import
    // Imported after a whole "before.jpg", and cut by its job (MidJobCut).
    bool cut_mid_job = false;
  };
  std::vector<Case> cases = {
      {"a named pipe",
       [](UploadHostile& t, const fs::path&) {
         EXPECT_EQ(::mkfifo((t.sources / "pipe.jpg").c_str(), 0600), 0);
         return t.sources / "pipe.jpg";
       },
       "Failed to copy file: ",
       "named pipe",
       {},
       {}},
      {"a link to /dev/zero",
       [](UploadHostile& t, const fs::path&) {
         fs::create_symlink("/dev/zero", t.sources / "zero.jpg");
         return t.sources / "zero.jpg";
       },
       "Failed to copy file: ",
       "device",
       {},
       {}},
      {"a folder named like a picture",
       [](UploadHostile& t, const fs::path&) {
         fs::create_directories(t.sources / "album.jpg");
         return t.sources / "album.jpg";
       },
       "Failed to copy file: ",
       "folder",
       {},
       {}},
      {"a socket named like a picture",
       [](UploadHostile& t, const fs::path&) {
         const fs::path at = t.sources / "sock.jpg";
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, at.c_str(), sizeof addr.sun_path - 1);
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << at;
         ::close(s);
         return at;
       },
       "Failed to copy file: ",
       "socket",
       {},
       {}},
      {"a link in originals to an outside file",
       [](UploadHostile& t, const fs::path& g) {
         fs::create_symlink(t.victim, g / "originals" / "p.jpg");
         noise_picture(t.sources / "p.jpg", 300, 300);
         return t.sources / "p.jpg";
       },
       "Failed to copy file: File exists",
       "",
       {"p.jpg"},
       {}},
      {"a dangling link in originals",
       [](UploadHostile& t, const fs::path& g) {
         fs::create_symlink(t.outside / "made.jpg", g / "originals" / "p.jpg");
         noise_picture(t.sources / "p.jpg", 300, 300);
         return t.sources / "p.jpg";
       },
       "Failed to copy file: File exists",
       "",
       {"p.jpg"},
       {}},
      {"a link in thumbnails to an outside file",
       [](UploadHostile& t, const fs::path& g) {
         fs::create_symlink(t.victim, g / "thumbnails" / "p.jpg");
         noise_picture(t.sources / "p.jpg", 1000, 1000);
         return t.sources / "p.jpg";
       },
       "",
       "",
       {"p.jpg"},
       {"p.jpg"}},
      {"a folder in thumbnails named like the picture",
       [](UploadHostile& t, const fs::path& g) {
         fs::create_directories(g / "thumbnails" / "p.jpg");
         noise_picture(t.sources / "p.jpg", 300, 300);
         return t.sources / "p.jpg";
       },
       "Thumbnail generation failed: Failed to save thumbnail: ",
       "",
       {"p.jpg"},
       {"p.jpg"}},
      {"a save cut short",
       [](UploadHostile& t, const fs::path&) {
         noise_picture(t.sources / "big.tif", 100, 100);  // its thumbnail is 800 x 800, uncompressed
         return t.sources / "big.tif";
       },
       "Thumbnail generation failed: Failed to save thumbnail: ",
       "",
       {"big.tif"},
       {},
       512 * 1024},
  };
  cases.push_back({"a text chunk declaring 2 GB in a 2 KB file",
                   [](UploadHostile& t, const fs::path&) {
                     const fs::path small = t.outside / "small.png", big = t.sources / "long.png";
                     noise_picture(small, 8, 8);
                     write_text(big, with_oversized_chunk(read_text(small)));
                     return big;
                   },
                   "Thumbnail generation failed: Failed to open image: the PNG file is damaged: the `tEXt` chunk "
                   "declares 2147483647 bytes, past the end of the file",
                   "",
                   {"long.png"},
                   {}});
  // A memory card pulled, a sync tool rewriting the file: the job's file
  // ends before the size it had when the job began.
  for (const std::string ext : {".gif", ".webp"}) {
    cases.push_back({"cut to 4 KiB while its thumbnail job runs: " + ext,
                     [ext](UploadHostile& t, const fs::path&) {
                       noise_picture(t.sources / "before.jpg", 1000, 1000);
                       noise_picture(t.sources / ("shrinks" + ext), 1200, 900);
                       return t.sources / ("shrinks" + ext);
                     },
                     "Thumbnail generation failed: Failed to open image: ",
                     "shrinks" + ext + " ended after 4096 of the ",
                     {"before.jpg", "shrinks" + ext},
                     {"before.jpg"},
                     0,
                     true});
  }
  for (const std::string ext : {".jpg", ".png", ".gif", ".webp", ".tif"}) {
    cases.push_back({"data cut short: " + ext,
                     [ext](UploadHostile& t, const fs::path&) {
                       const fs::path whole = t.outside / ("whole" + ext), cut = t.sources / ("cut" + ext);
                       noise_picture(whole, 1200, 900);
                       const std::string bytes = read_text(whole);
                       write_text(cut, bytes.substr(0, bytes.size() * 7 / 10));
                       return cut;
                     },
                     "Thumbnail generation failed: Failed to open image: ",
                     "",
                     {"cut" + ext},
                     {}});
    const unsigned side = ext == ".webp" ? 16383 : 65000;
    cases.push_back({"declared size past the limit: " + ext,
                     [ext, side](UploadHostile& t, const fs::path&) {
                       const fs::path small = t.outside / ("small" + ext), huge = t.sources / ("huge" + ext);
                       noise_picture(small, 64, 64);
                       write_text(huge, declare_side(read_text(small), ext, side));
                       return huge;
                     },
                     "Thumbnail generation failed: Failed to open image: ",
                     std::to_string(side),
                     {"huge" + ext},
                     {}});
  }

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = "H" + std::to_string(n++);
    const fs::path g = tree.add(key);
    noise_picture(g / "originals" / "kept.jpg", 64, 64);
    const std::string kept = read_text(g / "originals" / "kept.jpg");
    const std::string record = read_text(g / "metadata.json");
    const fs::path source = c.setup(*this, g);

    rlimit before{};
    if (c.file_size_limit) {
      ::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &before);
      rlimit cut = before;
      cut.rlim_cur = rlim_t(c.file_size_limit);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    }
    std::vector<fs::path> imported = {source};
    if (c.cut_mid_job) imported.insert(imported.begin(), sources / "before.jpg");
    // What each file held when chosen.
    std::map<std::string, std::string> chosen;
    for (const auto& f : imported)
      if (fs::is_regular_file(f)) chosen[f.filename().string()] = read_text(f);

    std::optional<CutMidJob> cutting;
    if (c.cut_mid_job) cutting.emplace(source);
    const std::optional<Answer> a = cutting ? upload(key, imported, cutting->calls()) : upload(key, imported);
    if (c.file_size_limit) ::setrlimit(RLIMIT_FSIZE, &before);
    if (cutting) {
      EXPECT_TRUE(cutting->cut()) << "the job never read the file";
      cutting.reset();
    }
    if (!a) {
      ADD_FAILURE() << "no answer";
      // Lets a reader blocked on the pipe go, so the process can end.
      const int fd = ::open(source.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      continue;
    }

    if (c.error.empty()) {
      EXPECT_TRUE(a->ok) << a->text;
    } else {
      ASSERT_FALSE(a->ok) << a->text;
      EXPECT_EQ(a->error().rfind(c.error, 0), 0u) << a->error();
      EXPECT_NE(a->error().find(c.mentions), std::string::npos) << a->error();
      EXPECT_EQ(read_text(g / "metadata.json"), record);
    }
    std::vector<std::string> originals = c.originals;
    originals.push_back("kept.jpg");
    std::sort(originals.begin(), originals.end());
    EXPECT_EQ(sorted_names(g / "originals"), originals);
    EXPECT_EQ(sorted_names(g / "thumbnails"), c.thumbnails);
    EXPECT_EQ(sorted_names(g), (std::vector<std::string>{"metadata.json", "originals", "thumbnails"}));
    EXPECT_TRUE(read_text(g / "originals" / "kept.jpg") == kept) << "kept.jpg changed";
    // An original is a whole copy of its source as chosen, or a link that was there before.
    for (const auto& name : c.originals) {
      const fs::path o = g / "originals" / name;
      if (!fs::is_symlink(o)) {
        EXPECT_TRUE(chosen.count(name) && read_text(o) == chosen[name]) << name << " differs from its source";
      }
    }
    // A thumbnail made is a whole picture in its own file: every one of a
    // successful import, those of the pictures before the failed one.
    for (const auto& name : c.thumbnails) {
      const fs::path t = g / "thumbnails" / name;
      if (c.error.empty() || name != source.filename()) {
        EXPECT_FALSE(fs::is_symlink(t));
        EXPECT_EQ(decoded_width(t), 800);
      }
    }
    EXPECT_EQ(read_text(victim), "outside the gallery\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "made.jpg")));
  }
}

// Every hostile picture under 1 MB, its job alone in a process: a small file
// cannot ask for much memory or keep a processor busy long.
TEST(HostilePictureCost, SmallFilesStayWithinMemoryAndProcessorTime) {
#ifdef TREVALLION_SANITIZE
  constexpr double kCpuFactor = 6;  // an unoptimised build, every access checked
#else
  constexpr double kCpuFactor = 1;
#endif
  TempDir dir;
  struct Made {
    std::string name;
    std::string bytes;
  };
  std::vector<Made> files;
  noise_picture(dir.path() / "small.png", 8, 8);
  files.push_back({"long.png", with_oversized_chunk(read_text(dir.path() / "small.png"))});
  for (const std::string ext : {".jpg", ".png", ".gif", ".webp", ".tif"}) {
    noise_picture(dir.path() / ("whole" + ext), 600, 400);
    noise_picture(dir.path() / ("tiny" + ext), 64, 64);
    const std::string whole = read_text(dir.path() / ("whole" + ext));
    files.push_back({"cut" + ext, whole.substr(0, whole.size() * 7 / 10)});
    files.push_back(
        {"huge" + ext, declare_side(read_text(dir.path() / ("tiny" + ext)), ext, ext == ".webp" ? 16383 : 65000)});
  }
  std::vector<fs::path> sources;
  for (const auto& f : files) {
    ASSERT_LT(f.bytes.size(), 1u << 20) << f.name;
    sources.push_back(dir.path() / f.name);
    write_text(sources.back(), f.bytes);
  }
  const std::vector<Cost> costs = thumbnails_alone(dir.path() / "list", sources);
  ASSERT_EQ(costs.size(), files.size());
  long worst_kib = 0;
  double worst_cpu = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(costs[i].outcome, "failed");
#ifndef TREVALLION_SANITIZE  // the sanitizer's shadow memory and quarantine are not the job's
    // The peak so far: the first file over the bound is the one that broke it.
    EXPECT_LT(costs[i].peak_kib, 150 * 1024);
#endif
    EXPECT_LT(costs[i].cpu_seconds, 5.0 * kCpuFactor);
    worst_kib = std::max(worst_kib, costs[i].peak_kib);
    worst_cpu = std::max(worst_cpu, costs[i].cpu_seconds);
  }
  RecordProperty("worst_peak_kib", std::to_string(worst_kib));
  RecordProperty("worst_cpu_seconds", std::to_string(worst_cpu));
}

}  // namespace
}  // namespace trevallion::testing
