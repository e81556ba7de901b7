// upload_pictures through dispatch_command: numbering, copies, thumbnails with
// the watermark from the settings, the default cover and what a failure leaves;
// the copy on both of its paths, and the thumbnail job's end before its file goes.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "base/atomic_file.h"
#include "base/file_id.h"
#include "base/folder_list.h"
#include "gallery_tree.h"
#include "src/commands/gallery/upload_calls.h"

namespace trevallion::testing {
namespace {

// A w x h picture of one colour; the saver follows the suffix.
void picture(const fs::path& path, int w, int h, std::vector<double> colour) {
  // Initialises libvips before any image call, so picture can be used before any other vips call
  // in a test; a failed start stops the test at once.
  ASSERT_EQ(VIPS_INIT("upload_test"), 0);
  VipsImage *black = nullptr, *lit = nullptr, *cast = nullptr, *out = nullptr;
  // Makes a w by h image of zeros with one band for each value in colour, so {0, 0, 0} gives three
  // bands and a one-value colour would give a single band.
  ASSERT_EQ(vips_black(&black, w, h, "bands", int(colour.size()), nullptr), 0);
  std::vector<double> ones(colour.size(), 1.0);
  // Scales each band by 1 and adds that band's colour value, which turns the zeros into the
  // colour. The result is not yet 8-bit.
  ASSERT_EQ(vips_linear(black, &lit, ones.data(), colour.data(), int(colour.size()), nullptr), 0);
  // Casts to unsigned char so the saver writes ordinary 8-bit pixels, and so that decode's
  // one-byte-a-band reading matches.
  ASSERT_EQ(vips_cast(lit, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
  // Tags the bands as sRGB so that savers and readers take the three bands as red, green and blue.
  ASSERT_EQ(vips_copy(cast, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  // An EXPECT rather than an ASSERT, so a failed save is reported with the vips error text and the
  // unrefs below still run.
  EXPECT_EQ(vips_image_write_to_file(out, path.c_str(), nullptr), 0) << vips_error_buffer();
  for (VipsImage* i : {black, lit, cast, out}) g_object_unref(i);
}

// Pixels decoded into memory, packed three bytes a pixel, row by row.
struct Decoded {
  int width = 0, height = 0;
  // Any band after the third, such as alpha, is dropped by decode before the bytes are stored.
  std::vector<unsigned char> rgb;  // first three bands
  // Returns {r, g, b} for pixel (x, y). The caller keeps x below width and y below height.
  std::vector<int> at(int x, int y) const {
    // The index of the red byte. For example, with width 4 the pixel (2, 1) starts at (1 * 4 + 2)
    // * 3 = 18.
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Opens a picture with libvips and copies its first three bands into a Decoded.
Decoded decode(const fs::path& path) {
  Decoded d;
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  // An unreadable file marks the test as failed and yields a 0 by 0 result, so width checks fail
  // visibly instead of crashing.
  if (!image) {
    ADD_FAILURE() << "cannot decode " << path;
    return d;
  }
  VipsImage* rgb = nullptr;
  // Keeps bands 0 to 2 only, so a picture with alpha still gives three bytes a pixel.
  EXPECT_EQ(vips_extract_band(image, &rgb, 0, "n", 3, nullptr), 0);
  d.width = rgb->Xsize;
  d.height = rgb->Ysize;
  std::size_t size = 0;
  // Writes the packed pixels to a buffer that libvips allocates and the caller frees. The bytes
  // are read as one a band, which holds for the 8-bit pictures that picture writes.
  void* mem = vips_image_write_to_memory(rgb, &size);
  d.rgb.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
  g_free(mem);
  g_object_unref(rgb);
  g_object_unref(image);
  return d;
}

// Fixture giving each test a gallery tree and a folder of source pictures under the app's root,
// with helpers to upload and to set the watermark.
class Upload : public ::testing::Test {
 public:
  // The chosen-pictures folder must exist before source or picture writes into it.
  Upload() { fs::create_directories(sources); }

  // Sends upload_pictures through the normal command dispatch with the gallery key and the paths
  // as a JSON array of strings.
  Answer upload(const std::string& key, const std::vector<fs::path>& files) {
    json::Value list = json::Value::array();
    for (const auto& f : files) list.push_back(f.string());
    return tree.call("upload_pictures", {{"galleryId", key}, {"filePaths", list}});
  }

  // The same import with the file layer's calls `calls`.
  Answer upload(const std::string& key, const std::vector<fs::path>& files, const gallery::ImportCalls& calls) {
    json::Value list = json::Value::array();
    for (const auto& f : files) list.push_back(f.string());
    // Starts the command with its own handler so that upload_pictures_with runs with the given
    // calls, then waits for the answer with get().
    return tree
        .start("upload_pictures", {{"galleryId", key}, {"filePaths", list}},
               [calls](shell::AppHandle& app, const commands::Args& args) {
                 // Function-local static inside one lambda expression, so every call of this
                 // overload shares a single pool of four threads for the thumbnail jobs.
                 static asio::thread_pool jobs(4);
                 return commands::upload_pictures_with(app, args, jobs, calls);
               })
        .get();
  }

  // Sets the settings to the tree's root folder plus an owner whose watermarkPath is the given
  // JSON value, which may be a non-string.
  void use_watermark(const json::Value& path) {
    tree.set_settings({{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", path}}}});
  }

  // Writes a black w by h picture named name into sources; its format follows the suffix.
  fs::path source(const std::string& name, int w = 400, int h = 300) {
    const fs::path p = sources / name;
    picture(p, w, h, {0, 0, 0});
    return p;
  }

  // Must be declared before sources: members are built in declaration order, and sources reads
  // tree.app.
  GalleryTree tree;
  fs::path sources = tree.app->root.path() / "chosen";
};

// The originals folder already holds three entries (a.jpg, a dot file and a subfolder), so
// numbering starts at 3. The dot file and the folder count as entries too.
TEST_F(Upload, NumbersFromTheEntriesAlreadyInOriginalsAndSetsTheCover) {
  const fs::path g = tree.add("G1");
  write_text(g / "originals" / "a.jpg", "x");
  write_text(g / "originals" / ".DS_Store", "x");
  fs::create_directories(g / "originals" / "sub");
  const Answer a = upload("G1", {source("one.jpg"), source("two.png")});
  ASSERT_TRUE(a.ok) << a.text;

  ASSERT_EQ(a.value.size(), 2u);
  // Index 3 gives id "G1_3" and reference number 3 + 1 padded to four digits, "0004". The next
  // picture gets 4 and "0005".
  EXPECT_EQ(a.value[0]["id"], "G1_3");
  EXPECT_EQ(a.value[0]["referenceNumber"], "0004");
  EXPECT_EQ(a.value[1]["id"], "G1_4");
  EXPECT_EQ(a.value[1]["referenceNumber"], "0005");
  // An upload date in UTC with +00:00 and, optionally, 3, 6 or 9 digits of fractional seconds.
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  for (const auto& p : a.value) EXPECT_TRUE(std::regex_match(p["uploadDate"].get<std::string>(), time)) << p;
  // uploadDate varies from run to run, so it is removed before the whole entry is compared as
  // compact JSON. That comparison also fixes the key order.
  json::Value first = a.value[0];
  first.erase("uploadDate");
  EXPECT_EQ(
      json::to_compact(first),
      R"({"id":"G1_3","referenceNumber":"0004","originalFileName":"one.jpg","thumbnailPath":"thumbnails/one.jpg",)"
      R"("price":null,"syncedToCloud":false})");

  EXPECT_EQ(read_text(g / "originals" / "one.jpg"), read_text(sources / "one.jpg"));
  // The 400 by 300 sources come back 800 wide and 600 high, so the thumbnails are scaled up to
  // that size.
  EXPECT_EQ(decode(g / "thumbnails" / "one.jpg").width, 800);
  EXPECT_EQ(decode(g / "thumbnails" / "two.png").height, 600);

  const json::Value rec = tree.stored(g);
  EXPECT_EQ(rec["thumbnailPictureId"], "G1_3");
  EXPECT_EQ(rec["thumbnailUrl"], "thumbnails/one.jpg");
  // The stored record keeps pictureCount at 0; the comment says listing recomputes it.
  EXPECT_EQ(rec["pictureCount"], 0);  // listing recomputes it
}

// Table of cover states before an upload and whether the record is rewritten.
TEST_F(Upload, CoverRules) {
  struct Case {
    const char* what;
    json::Value picture_id, url;
    bool rewritten;
  };
  const Case cases[] = {
      {"no cover", nullptr, nullptr, true},
      {"id without url is replaced", "old_0", nullptr, true},
      {"cover kept", "old_0", "thumbnails/old.jpg", false},
  };
  const fs::path pic = source("p.jpg");
  for (const auto& c : cases) {
    // Keys K0, K1 and K2 come from each case's index in the array, taken by pointer difference.
    const std::string key = std::string("K") + std::to_string(&c - cases);
    json::Value rec = GalleryTree::record(key);
    rec["thumbnailPictureId"] = c.picture_id;
    rec["thumbnailUrl"] = c.url;
    rec["syncedToCloud"] = true;
    // A key the record type does not know, used to tell a rewrite from an untouched file.
    rec["unknownKey"] = 1;  // gone after any rewrite
    const fs::path g = tree.add(key, rec);
    const std::string before = read_text(g / "metadata.json");
    const Answer a = upload(key, {pic});
    ASSERT_TRUE(a.ok) << c.what << ": " << a.text;
    const json::Value after = tree.stored(g);
    // A kept cover means the metadata file is byte for byte as before.
    if (!c.rewritten) {
      EXPECT_EQ(read_text(g / "metadata.json"), before) << c.what;
      continue;
    }
    EXPECT_FALSE(after.contains("unknownKey")) << c.what;
    // A rewritten cover points at the first uploaded picture, K<n>_0, since these galleries start
    // with empty originals.
    EXPECT_EQ(after["thumbnailPictureId"], key + "_0") << c.what;
    EXPECT_EQ(after["thumbnailUrl"], "thumbnails/p.jpg") << c.what;
    // Other known fields survive the rewrite; only the unknown key is lost.
    EXPECT_EQ(after["syncedToCloud"], true) << c.what;
  }
}

// The key sent as the record's galleryId finds the same gallery; ids carry the text as sent.
TEST_F(Upload, GalleryIdKeyAndEmptyList) {
  json::Value rec = GalleryTree::record("real-id");
  rec["galleryId"] = "other-key";
  const fs::path g = tree.add("folder", rec);
  const std::string before = read_text(g / "metadata.json");

  // An empty list answers "[]" and leaves the metadata file unchanged, so no cover is set.
  const Answer empty = upload("other-key", {});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, "[]");
  EXPECT_EQ(read_text(g / "metadata.json"), before);

  const Answer a = upload("other-key", {source("x.jpg")});
  ASSERT_TRUE(a.ok) << a.text;
  // The id is built from the key as sent, "other-key", and not from the folder name or the
  // record's id.
  EXPECT_EQ(a.value[0]["id"], "other-key_0");
}

TEST_F(Upload, WatermarkFromTheSettings) {
  const fs::path g = tree.add("W");
  const fs::path mark = tree.app->config_dir() / "watermark.png";
  // A red 400 by 100 mark in the config folder, laid onto an 800 by 600 black source.
  picture(mark, 400, 100, {255, 0, 0});
  const fs::path src = source("shot.png", 800, 600);

  use_watermark(mark.string());
  ASSERT_TRUE(upload("W", {src}).ok);
  const Decoded marked = decode(g / "thumbnails" / "shot.png");
  // At row 520 the mark's left edge falls between x 559 and 560: pixel 560 is red and pixel 559
  // stays black.
  EXPECT_EQ(marked.at(560, 520), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(marked.at(559, 520), (std::vector<int>{0, 0, 0}));

  // No watermark, and no error, whatever else the settings say.
  const json::Value views[] = {
      json::Value{{"localRootFolder", tree.root.string()}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", nullptr}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", "text"}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", 5}}}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", ""}}}},
      json::Value{{"localRootFolder", tree.root.string()},
                  {"owner", {{"watermarkPath", (sources / "gone.png").string()}}}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", sources.string()}}}},
      // the path cut at the NUL is the watermark, the path itself names no file
      json::Value{{"localRootFolder", tree.root.string()},
                  {"owner", {{"watermarkPath", mark.string() + std::string("\0.png", 5)}}}},
  };
  // Each settings variant uploads a copy under a new name. Reusing one name would fail with "File
  // exists" because that original is already stored.
  int n = 0;
  for (const auto& settings : views) {
    tree.set_settings(settings);
    const std::string name = "plain" + std::to_string(n++) + ".png";
    fs::copy_file(src, sources / name);
    const Answer a = upload("W", {sources / name});
    ASSERT_TRUE(a.ok) << settings << ": " << a.text;
    // Black where the mark would lie means the thumbnail was made without a watermark.
    EXPECT_EQ(decode(g / "thumbnails" / name).at(560, 520), (std::vector<int>{0, 0, 0})) << settings;
  }
}

TEST_F(Upload, FailuresKeepWhatEarlierPathsImported) {
  struct Case {
    const char* what;
    // Builds the paths to upload for the case from the fixture and the gallery folder.
    std::function<std::vector<fs::path>(Upload&, const fs::path& gallery)> paths;
    // The expected error is matched as a prefix, since the system's message follows it.
    std::string error;                   // prefix
    std::vector<std::string> originals;  // afterwards
    std::vector<std::string> thumbnails;
  };
  const Case cases[] = {
      {"same name twice",
       [](Upload& u, const fs::path&) {
         // a.jpg appears twice. The second copy meets the stored a.jpg and fails, while a.jpg and
         // b.jpg with their thumbnails stay.
         const auto a = u.source("a.jpg");
         return std::vector<fs::path>{a, u.source("b.jpg"), a};
       },
       "Failed to copy file: File exists",
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"}},
      {"the stored original itself",
       [](Upload&, const fs::path& g) {
         // The source is the gallery's own stored original, so copying it onto its own name finds
         // the name taken. The check at the end of the test shows it is left untouched.
         picture(g / "originals" / "kept.jpg", 50, 50, {9, 9, 9});
         return std::vector<fs::path>{g / "originals" / "kept.jpg"};
       },
       "Failed to copy file: File exists",
       {"kept.jpg"},
       {}},
      {"missing source",
       [](Upload& u, const fs::path&) {
         // The first path imports fully; the missing second one fails the call without undoing the
         // first.
         return std::vector<fs::path>{u.source("a.jpg"), u.sources / "nope.jpg"};
       },
       "Failed to copy file: No such file or directory",
       {"a.jpg"},
       {"a.jpg"}},
      {"a folder as source",
       [](Upload& u, const fs::path&) { return std::vector<fs::path>{u.sources}; },
       "Failed to copy file: ",
       {},
       {}},
      {"no file name",
       [](Upload&, const fs::path&) { return std::vector<fs::path>{"/"}; },
       "Failed to copy file: ",
       {},
       {}},
      {"a text file last",
       [](Upload& u, const fs::path&) {
         // A text source is copied into originals and then fails at thumbnail time. Both originals
         // stay, but only a.jpg has a thumbnail.
         write_text(u.sources / "notes.txt", "hello");
         return std::vector<fs::path>{u.source("a.jpg"), u.sources / "notes.txt"};
       },
       "Thumbnail generation failed: Failed to open image: ",
       {"a.jpg", "notes.txt"},
       {"a.jpg"}},
      {"text named as a picture",
       [](Upload& u, const fs::path&) {
         write_text(u.sources / "fake.jpg", "hello");
         return std::vector<fs::path>{u.sources / "fake.jpg"};
       },
       "Thumbnail generation failed: Failed to open image: ",
       {"fake.jpg"},
       {}},
      {"no thumbnails folder",
       [](Upload& u, const fs::path& g) {
         // With thumbnails gone, the copy succeeds and only the save of the thumbnail fails.
         fs::remove_all(g / "thumbnails");
         return std::vector<fs::path>{u.source("a.jpg")};
       },
       "Thumbnail generation failed: Failed to save thumbnail: ",
       {"a.jpg"},
       {}},
      {"no originals folder",
       [](Upload& u, const fs::path& g) {
         fs::remove_all(g / "originals");
         return std::vector<fs::path>{u.source("a.jpg")};
       },
       "Failed to copy file: No such file or directory",
       {},
       {}},
  };
  // Case index n gives key F<n>, so F1 below is "the stored original itself".
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "F" + std::to_string(n++);
    const fs::path g = tree.add(key);
    // A fresh, empty sources folder for each case, so files written by earlier cases cannot be
    // picked up.
    fs::remove_all(sources);
    fs::create_directories(sources);
    const std::string before = read_text(g / "metadata.json");
    const Answer a = upload(key, c.paths(*this, g));
    ASSERT_FALSE(a.ok) << c.what << ": " << a.text;
    // rfind(prefix, 0) == 0 holds only when the error starts with the prefix.
    EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << c.what << ": " << a.error();
    // A folder removed by the case lists as empty instead of throwing.
    auto sorted = [](const fs::path& dir) {
      std::vector<std::string> names;
      if (fs::exists(dir)) names = listing(dir);
      std::sort(names.begin(), names.end());
      return names;
    };
    EXPECT_EQ(sorted(g / "originals"), c.originals) << c.what;
    EXPECT_EQ(sorted(g / "thumbnails"), c.thumbnails) << c.what;
    // A failure leaves the record as it was: no cover is set, even for pictures imported before
    // it.
    EXPECT_EQ(read_text(g / "metadata.json"), before) << c.what << ": no cover after a failure";
  }
  // The original that was in the way is untouched.
  EXPECT_EQ(decode(tree.root / "F1" / "originals" / "kept.jpg").width, 50);
}

TEST_F(Upload, LookupFailuresComeFirst) {
  const fs::path pic = source("a.jpg");
  // A key that matches no gallery fails, naming the key as sent.
  const Answer unknown = upload("nobody", {pic});
  EXPECT_EQ(unknown.error(), "Gallery not found: nobody");
  // With no root folder, the settings error comes first, even for an empty list and an unknown
  // key.
  tree.set_settings({{"localRootFolder", nullptr}});
  EXPECT_EQ(upload("nobody", {}).error(), "Local root folder not configured. Please set it in Settings.");
  // filePaths given as a string and not an array fails when the arguments are read, before any
  // lookup.
  const Answer bad = tree.call("upload_pictures", {{"galleryId", "x"}, {"filePaths", "a.jpg"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error().rfind("invalid args `filePaths` for command `upload_pictures`", 0), 0u) << bad.error();
}

// ---------------------------------------------------------------- the copy's calls

using gallery::ImportCalls;
using trevallion::WatermarkBytes;

// What the replaced calls do; one import at a time.
struct Faults {
  // Any errno set here makes copy_range refuse once kernel_copied reaches kernel_before_refusing.
  int refuse_kernel = 0;            // errno of copy_file_range, 0: the kernel copies
  long kernel_before_refusing = 0;  // bytes the kernel copies before refusing
  std::size_t most = 0;             // at most this many bytes a call, 0: as asked
  bool interrupt = false;           // every other call fails with EINTR first
  // Works with calls counted over every replaced call. Reads and kernel copies fail with it from
  // the third call on.
  int fail_read = 0;                // errno of the second read or kernel copy
  // Runs before the first call, inside the copy. Tests use it to change the source or the target
  // name mid-import.
  std::function<void()> first;      // runs before the first call
  std::function<void()> opened;     // runs once the source is open
  off_t move_offset = 0;            // the source descriptor's own offset, set before the first call
  // Counted while the import runs.
  long kernel_copied = 0;
  int calls = 0;
  bool interrupted = false;
};
// Global, so the capture-free lambdas in faulty_calls can reach it. faulty_calls resets it, so
// tests set fields only after calling faulty_calls.
Faults faults;

// True when this call is to fail with EINTR or `fail_read`; runs `first`
// and moves the offset of `source` once.
bool fault_now(bool reading, int source = -1) {
  if (faults.calls++ == 0) {
    if (faults.first) faults.first();
    if (faults.move_offset && source >= 0) ::lseek(source, faults.move_offset, SEEK_SET);
  }
  if (faults.interrupt && (faults.interrupted = !faults.interrupted)) {
    errno = EINTR;
    return true;
  }
  // Example, in "a read fails": call 1 is a refused kernel copy, call 2 reads, call 3 writes, and
  // call 4, a read with calls = 4 > 2, fails with EIO.
  if (reading && faults.fail_read && faults.calls > 2) {
    errno = faults.fail_read;
    return true;
  }
  return false;
}

// Caps a request at most when most is set. For example, 4096 asked with most 97 gives 97, which
// forces the caller to loop.
std::size_t bounded(std::size_t len) { return faults.most ? std::min(len, faults.most) : len; }

// The system's calls with the faults of `faults` (reset here) in them.
ImportCalls faulty_calls() {
  faults = Faults{};
  ImportCalls calls;
  calls.open = [](const char* path) {
    base::RegularFile file = base::open_regular_file(path);
    // Runs after the open returns, so a change made here comes after the size the copy is meant to
    // keep.
    if (faults.opened) faults.opened();
    return file;
  };
  calls.copy.copy_range = [](int in, off_t* a, int out, off_t* b, std::size_t len, unsigned flags) -> ssize_t {
    if (fault_now(true, in)) return -1;
    // Refuses once the kernel has copied the allowed bytes. With kernel_before_refusing 0 the
    // first call refuses, so the whole copy takes the read and write path.
    if (faults.refuse_kernel && faults.kernel_copied >= faults.kernel_before_refusing) {
      errno = faults.refuse_kernel;
      return -1;
    }
    // Example, "kernel, then EXDEV": calls are cut to what remains of 700 bytes. Once 700 are
    // copied the next call refuses, and the rest goes by read and write.
    if (faults.refuse_kernel) len = std::min<std::size_t>(len, faults.kernel_before_refusing - faults.kernel_copied);
    const ssize_t n = ::copy_file_range(in, a, out, b, bounded(len), flags);
    if (n > 0) faults.kernel_copied += n;
    return n;
  };
  calls.read = [](int fd, void* buffer, std::size_t len, off_t at) -> ssize_t {
    if (fault_now(true, fd)) return -1;
    // Reads at the given offset with pread, so a moved descriptor offset cannot change what is
    // read.
    return ::pread(fd, buffer, bounded(len), at);
  };
  calls.copy.write = [](int fd, const void* buffer, std::size_t len) -> ssize_t {
    if (fault_now(false)) return -1;
    // Writes one byte less than asked whenever more than one is asked (100 asked gives 99), so
    // every larger write is short.
    return ::write(fd, buffer, bounded(len == 1 ? 1 : len - 1));
  };
  return calls;
}

// Sorted entries of dir, or none when dir does not exist.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  if (fs::exists(dir)) names = listing(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Grows file by bytes copies of 'g', opened in append mode.
void append(const fs::path& file, std::size_t bytes) {
  std::ofstream(file, std::ios::binary | std::ios::app) << std::string(bytes, 'g');
}

// Runs each of 8 paths with each of 7 cases, giving 56 galleries C0 to C55. On each, the stored
// original must match the source bytes or leave nothing behind.
TEST_F(Upload, TheCopyIsExactOnBothPaths) {
  struct Path {
    const char* what;
    int refuse;
    long kernel_first;
  };
  // What copy_file_range answers on file systems that copy nothing this way
  // (EPERM, EBADF: some network and FUSE ones).
  const Path paths[] = {
      {"in the kernel", 0, 0}, {"EXDEV", EXDEV, 0}, {"EOPNOTSUPP", EOPNOTSUPP, 0}, {"ENOSYS", ENOSYS, 0},
      {"EINVAL", EINVAL, 0},   {"EPERM", EPERM, 0}, {"EBADF", EBADF, 0},           {"kernel, then EXDEV", EXDEV, 700}};
  struct Case {
    const char* what;
    std::function<void(Faults&, const fs::path& source)> set;
    // False means the copy must fail with "ended after" and leave no original, thumbnail or stray
    // file.
    bool copied;  // whole as it was when opened; otherwise a failed copy that leaves nothing
  };
  const Case cases[] = {
      {"as asked", [](Faults&, const fs::path&) {}, true},
      {"short reads and writes", [](Faults& f, const fs::path&) { f.most = 97; }, true},
      {"interrupted calls",
       [](Faults& f, const fs::path&) {
         f.interrupt = true;
         f.most = 300;
       },
       true},
      {"a file that grows", [](Faults& f, const fs::path& s) { f.first = [s] { append(s, 1 << 20); }; }, true},
      // The size copied is the one the file had when it was opened.
      {"a file that grows once opened", [](Faults& f, const fs::path& s) { f.opened = [s] { append(s, 1 << 20); }; },
       true},
      // Read at explicit offsets: the descriptor's own offset, which a job could move, does not count.
      {"a descriptor whose offset was moved", [](Faults& f, const fs::path&) { f.move_offset = 100; }, true},
      {"a file that shrinks",
       [](Faults& f, const fs::path& s) { f.first = [s] { fs::resize_file(s, fs::file_size(s) / 2); }; }, false},
  };
  // One model picture; each case writes a copy of it as its own source, because cases grow or
  // shrink the source.
  picture(sources / "model.jpg", 300, 200, {30, 60, 90});
  const std::string model = read_text(sources / "model.jpg");
  int n = 0;
  for (const auto& path : paths) {
    for (const auto& c : cases) {
      const std::string what = std::string(c.what) + ", " + path.what;
      const std::string key = std::string("C").append(std::to_string(n++));
      const fs::path g = tree.add(key);
      const fs::path src = sources / (key + ".jpg");
      write_text(src, model);
      // The expected original is the model's bytes, the file as it stood before any case changed
      // it.
      const std::string& before = model;
      ImportCalls calls = faulty_calls();
      // The copy alone is under test: a thumbnail job that only writes its file.
      calls.make_thumbnail = [](const base::Source&, const fs::path& out,
                                const WatermarkBytes&) -> std::optional<std::string> {
        std::ofstream(out, std::ios::binary) << "thumbnail";
        return std::nullopt;
      };
      // Set after faulty_calls, which resets faults; set the other way round, these would be lost.
      faults.refuse_kernel = path.refuse;
      faults.kernel_before_refusing = path.kernel_first;
      c.set(faults, src);
      const Answer a = upload(key, {src}, calls);
      if (c.copied) {
        EXPECT_TRUE(a.ok) << what << ": " << a.text;
        EXPECT_EQ(read_text(g / "originals" / (key + ".jpg")), before) << what;
        EXPECT_EQ(sorted_names(g / "thumbnails"), std::vector<std::string>{key + ".jpg"}) << what;
      } else {
        EXPECT_EQ(a.error().rfind("Failed to copy file: " + src.string() + " ended after ", 0), 0u)
            << what << ": " << a.text;
        EXPECT_EQ(sorted_names(g / "originals"), std::vector<std::string>{}) << what;
        EXPECT_EQ(sorted_names(g / "thumbnails"), std::vector<std::string>{}) << what;
      }
      // Only the record and the two folders remain in the gallery, so no temporary file outlives
      // the import.
      EXPECT_EQ(sorted_names(g), (std::vector<std::string>{"metadata.json", "originals", "thumbnails"})) << what;
    }
  }
}

// The thumbnail job replaced by one that takes its time and notes whether
// its file was still there when it ended, and that it ended.
std::atomic<bool> job_ended{false}, job_file_kept{false};
// Set before each upload and read by the job on a pool thread. When set, it is the error the job
// returns.
std::optional<std::string> job_error;

// Stats its output at start and again after 50 ms. It counts as kept only if the file existed at
// start and still has the same inode at the end, so removal or replacement while it sleeps is
// caught.
std::optional<std::string> slow_job(const base::Source&, const fs::path& out, const WatermarkBytes&) {
  struct stat at_start {};
  const bool made = ::stat(out.c_str(), &at_start) == 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct stat at_end {};
  job_file_kept = made && ::stat(out.c_str(), &at_end) == 0 && at_end.st_ino == at_start.st_ino;
  // Writes to its file only when it succeeds, and before marking itself ended.
  if (!job_error) std::ofstream(out, std::ios::binary | std::ios::app) << "thumbnail";
  job_ended = true;
  return job_error;
}

// Every case fails. The answer must come after the job has ended, the job's file must not vanish
// under it, and no thumbnail or "trevallion-import" temporary may be left.
TEST_F(Upload, TheThumbnailJobEndsBeforeItsFileIsRemoved) {
  struct Case {
    const char* what;
    std::function<fs::path(Upload&, const fs::path& gallery)> prepare;  // the source
    std::string error;                                                  // prefix
    std::vector<std::string> originals;                                 // afterwards
    bool job_runs = true;  // false: a source that cannot be opened starts none
  };
  const Case cases[] = {
      {"a folder as source", [](Upload& u, const fs::path&) { return u.sources; }, "Failed to copy file: ", {}, false},
      {"the name already stored",
       [](Upload& u, const fs::path& g) {
         write_text(g / "originals" / "a.jpg", "kept");
         return u.source("a.jpg");
       },
       "Failed to copy file: File exists",
       {"a.jpg"}},
      {"no originals folder",
       [](Upload& u, const fs::path& g) {
         fs::remove_all(g / "originals");
         return u.source("a.jpg");
       },
       "Failed to copy file: No such file or directory",
       {}},
      {"a read fails",
       [](Upload& u, const fs::path&) {
         // Forces the read and write path in 100-byte steps, with a read that fails with EIO as in
         // fault_now's example.
         faults.refuse_kernel = EXDEV;
         faults.most = 100;
         faults.fail_read = EIO;
         return u.source("a.jpg");
       },
       "Failed to copy file: Input/output error",
       {}},
      {"the source shrinks",
       [](Upload& u, const fs::path&) {
         const fs::path s = u.source("a.jpg");
         // Shrinks the source to 10 bytes at the first copy call, after it was opened, so the copy
         // ends early.
         faults.first = [s] { fs::resize_file(s, 10); };
         return s;
       },
       "Failed to copy file: ",
       {}},
      {"the name taken during the copy",
       [](Upload& u, const fs::path& g) {
         // Another file takes the target name after the copy has begun. The import must not
         // overwrite it, and "first" stays as the stored a.jpg.
         faults.first = [g] { write_text(g / "originals" / "a.jpg", "first"); };
         return u.source("a.jpg");
       },
       "Failed to copy file: File exists",
       {"a.jpg"}},
      {"the job fails",
       [](Upload& u, const fs::path&) {
         // The job writes nothing and fails with this error, which comes back after the thumbnail
         // prefix.
         job_error = "Failed to open image: planted";
         return u.source("a.jpg");
       },
       "Thumbnail generation failed: Failed to open image: planted",
       {"a.jpg"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "T" + std::to_string(n++);
    const fs::path g = tree.add(key);
    fs::remove_all(sources);
    fs::create_directories(sources);
    // faulty_calls runs before prepare, because prepare sets faults and faulty_calls would wipe
    // them.
    ImportCalls calls = faulty_calls();
    calls.make_thumbnail = slow_job;
    job_ended = job_file_kept = false;
    job_error.reset();
    const fs::path src = c.prepare(*this, g);
    const Answer a = upload(key, {src}, calls);
    EXPECT_EQ(job_ended, c.job_runs) << c.what << (c.job_runs ? ": answered before the job ended" : ": a job ran");
    EXPECT_TRUE(job_file_kept || !c.job_runs) << c.what << ": the job's file was removed while it ran";
    EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << c.what << ": " << a.text;
    EXPECT_EQ(sorted_names(g / "originals"), c.originals) << c.what;
    // Thumbnails end empty even when the job succeeded, since a failed copy takes the finished
    // thumbnail away too.
    EXPECT_EQ(sorted_names(g / "thumbnails"), std::vector<std::string>{}) << c.what;
    for (const auto& name : sorted_names(g))
      EXPECT_FALSE(base::is_temp_file_name(name, "trevallion-import")) << c.what << ": " << name << " left";
  }
}

// The source's name given to another picture once the copy has begun, before
// the job reads: the stored original and its thumbnail are still one picture.
struct Replacement {
  // Guards done, which the rename hook sets and the job waits on.
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};
// Global, because make_thumbnail is given a plain function that cannot capture. The test points it
// at its local Replacement and resets it after the upload.
Replacement* replacement = nullptr;

std::optional<std::string> job_after_replacement(const base::Source& source, const fs::path& out,
                                                 const WatermarkBytes& watermark) {
  {
    std::unique_lock lock(replacement->lock);
    // Waits until the rename has happened, up to 60 seconds, then builds the thumbnail from the
    // opened source and not from the path.
    replacement->changed.wait_for(lock, std::chrono::seconds(60), [] { return replacement->done; });
  }
  return gallery::make_thumbnail(source, out, watermark);
}

TEST_F(Upload, TheThumbnailIsMadeFromTheFileCopied) {
  const fs::path g = tree.add("R");
  const fs::path chosen = sources / "chosen.png";
  const fs::path other = sources / "other.png";
  // Red 400 by 300 chosen and blue 300 by 300 other, told apart by colour and by shape.
  picture(chosen, 400, 300, {200, 20, 20});
  picture(other, 300, 300, {20, 20, 200});
  const std::string chosen_bytes = read_text(chosen);

  Replacement replaced;
  replacement = &replaced;
  ImportCalls calls = faulty_calls();
  calls.make_thumbnail = job_after_replacement;
  // At the first copy call, after chosen was opened, other is renamed over chosen's name, and the
  // waiting job is then woken.
  faults.first = [&] {
    fs::rename(other, chosen);
    std::lock_guard lock(replaced.lock);
    replaced.done = true;
    replaced.changed.notify_all();
  };
  const Answer a = upload("R", {chosen}, calls);
  // Reset before any assertion can leave the test, so no later job reads the destroyed local.
  replacement = nullptr;
  ASSERT_TRUE(a.ok) << a.text;
  ASSERT_TRUE(replaced.done);

  EXPECT_EQ(read_text(g / "originals" / "chosen.png"), chosen_bytes);
  const Decoded thumb = decode(g / "thumbnails" / "chosen.png");
  EXPECT_EQ(thumb.width, 800);
  EXPECT_EQ(thumb.height, 600);
  // A red 800 by 600 thumbnail shows it came from the file that was opened and copied, not from
  // the blue picture now under that name.
  EXPECT_EQ(thumb.at(400, 300), (std::vector<int>{200, 20, 20}));
}

// The watermark copy is read through the descriptor it was opened with:
// another picture renamed over its name right after the open is not the one
// laid on the thumbnail.
std::pair<fs::path, fs::path> mark_swap;  // the watermark's name, the picture renamed over it

// On the first open of the watermark path, the blue picture is renamed over it. The red mark on
// the thumbnail shows the opened descriptor was used.
TEST_F(Upload, TheWatermarkIsTheFileOpened) {
  const fs::path g = tree.add("M");
  const fs::path mark = tree.app->config_dir() / "watermark.png";
  picture(mark, 400, 100, {255, 0, 0});
  picture(sources / "blue.png", 400, 100, {0, 0, 255});
  const fs::path src = source("shot.png", 800, 600);
  use_watermark(mark.string());
  mark_swap = {mark, sources / "blue.png"};
  ImportCalls calls;
  calls.open = [](const char* path) {
    base::RegularFile file = base::open_regular_file(path);
    // std::exchange empties the second path, so the rename happens only on the first open of the
    // watermark.
    if (path == mark_swap.first && !mark_swap.second.empty()) fs::rename(std::exchange(mark_swap.second, {}), path);
    return file;
  };
  const Answer a = upload("M", {src}, calls);
  ASSERT_TRUE(a.ok) << a.text;
  // An empty second path proves the open hook saw the watermark path at least once.
  ASSERT_TRUE(mark_swap.second.empty()) << "the watermark was never opened";
  EXPECT_EQ(decode(g / "thumbnails" / "shot.png").at(560, 520), (std::vector<int>{255, 0, 0}));
}

// Each name the import places is on disk with its folder before it answers;
// a folder that cannot be flushed fails the import as its file's flush does.
TEST_F(Upload, PlacedNamesAreFlushedWithTheirFolders) {
  // One folder flush: the folder's id and the entries it held when it was flushed.
  struct Flush {
    std::optional<base::FileId> folder;
    std::vector<std::string> names;  // the folder's entries when it was flushed
  };
  struct Case {
    const char* what;
    const char* failing;  // the folder whose flush fails, or none
    std::string error;
  };
  const Case cases[] = {
      {"every flush done", nullptr, ""},
      {"originals cannot be flushed", "originals", "Failed to copy file: Input/output error"},
      {"thumbnails cannot be flushed", "thumbnails",
       "Thumbnail generation failed: Failed to save thumbnail: Input/output error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = "F" + std::to_string(n++);
    const fs::path g = tree.add(key);
    const fs::path src = source(key + ".jpg");
    // Folder identities taken before the upload, compared with those of the descriptors passed to
    // the flush.
    const auto originals = base::file_id_of((g / "originals").c_str());
    const auto thumbnails = base::file_id_of((g / "thumbnails").c_str());
    const std::optional<base::FileId> failing =
        c.failing ? base::file_id_of((g / c.failing).c_str()) : std::optional<base::FileId>();
    // Shared so that every copy of the flush lambda fills one list. The mutex guards it because
    // flushes may come from the pool's threads.
    auto flushes = std::make_shared<std::vector<Flush>>();
    auto lock = std::make_shared<std::mutex>();
    ImportCalls calls;
    calls.sync.folder = [flushes, lock, failing](int fd) {
      Flush f{base::file_id_of(fd), {}};
      // Lists the folder through the flushed descriptor itself, so the names are those present at
      // that moment.
      base::list_folder(fd, ".", [&](const base::FolderEntry& e) { f.names.emplace_back(e.name); });
      // Only the flush of the named folder fails with EIO; all others are real fsync calls.
      const bool fail = failing && f.folder == failing;
      {
        std::lock_guard guard(*lock);
        flushes->push_back(std::move(f));
      }
      if (fail) {
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    const Answer a = upload(key, {src}, calls);
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.text;
    } else {
      EXPECT_EQ(a.error(), c.error);
    }
    // With no failing folder both are checked. Otherwise only the failing one is, since the import
    // may stop before the other is flushed.
    for (const auto& folder : {originals, thumbnails}) {
      if (failing && folder != failing) continue;
      // Some flush of the folder must have seen key.jpg, meaning the folder was flushed after the
      // name was placed in it.
      const bool flushed_with_name = std::any_of(flushes->begin(), flushes->end(), [&](const Flush& f) {
        return f.folder == folder && std::find(f.names.begin(), f.names.end(), key + ".jpg") != f.names.end();
      });
      EXPECT_TRUE(flushed_with_name) << (folder == originals ? "originals" : "thumbnails")
                                     << " not flushed once its name was placed";
    }
  }
}

}  // namespace
}  // namespace trevallion::testing
