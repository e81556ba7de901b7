// Failure texts: libvips' and libspng's reasons reach them, each job's own
// even when jobs fail side by side, and damaged pictures imported many times
// in one process fail every time.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/imaging/thumbnail.h"
#include "support.h"

namespace trevallion::imaging {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// A picture of soft noise, in the format of the path's suffix.
void noise(const fs::path& path, int w, int h) {
  VipsImage *n = nullptr, *u = nullptr;
  ASSERT_EQ(vips_gaussnoise(&n, w, h, "sigma", 40.0, "mean", 128.0, nullptr), 0);
  ASSERT_EQ(vips_cast(n, &u, VIPS_FORMAT_UCHAR, nullptr), 0);
  EXPECT_EQ(vips_image_write_to_file(u, path.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(u);
  g_object_unref(n);
}

struct Damaged {
  std::string name;
  std::string reason;        // a part of the text the library's reason gives
  std::string warning = "";  // and of what its warnings said before the failure
};

// One damaged file of each kind, in `dir`.
std::vector<Damaged> damaged_files(const fs::path& dir) {
  for (const char* ext : {"jpg", "png", "gif", "webp", "tif"}) noise(dir / (std::string("whole.") + ext), 160, 120);
  const auto cut = [&](const char* ext, double part) {
    const std::string whole = slurp(dir / (std::string("whole.") + ext));
    return whole.substr(0, std::size_t(double(whole.size()) * part));
  };
  std::string png_crc = slurp(dir / "whole.png");
  png_crc[png_crc.size() - 12 - 1] ^= 1;  // the last image data chunk's CRC
  std::string jpeg_marker = slurp(dir / "whole.jpg");
  jpeg_marker[jpeg_marker.find("\xFF\xDA") + 1] = '\x01';  // the scan marker
  const std::vector<std::pair<Damaged, std::string>> files = {
      // libvips tells in a warning where the picture broke
      {{"cut.jpg", "Premature end of input file", "error in tile 0 x "}, cut("jpg", 0.5)},
      {{"words.jpg", "Not a JPEG file"}, "just some words\n"},
      {{"marker.jpg", "missing SOS marker"}, jpeg_marker},
      {{"cut.png", "the PNG file is damaged: the `IDAT` chunk declares"}, cut("png", 0.5)},
      {{"crc.png", "the PNG file is damaged: invalid chunk checksum"}, png_crc},
      {{"cut.gif", "Unexpected end of GIF source data"}, cut("gif", 0.5)},
      {{"cut.webp", "unable to parse image"}, cut("webp", 0.5)},
      {{"cut.tif", "Seek error accessing TIFF directory"}, cut("tif", 0.5)},
      {{"words.tif", "Not a TIFF"}, "just some words\n"},
  };
  std::vector<Damaged> made;
  for (const auto& [d, bytes] : files) {
    spit(dir / d.name, bytes);
    made.push_back(d);
  }
  return made;
}

bool mentions(const std::string& text, const std::string& part) {
  auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

class FailureText : public ::testing::Test {
 protected:
  void SetUp() override { files = damaged_files(dir.path()); }
  std::optional<std::string> import(const std::string& name, const std::string& out) const {
    return make_thumbnail(dir.path() / name, dir.path() / out, nullptr);
  }

  testing::TempDir dir;
  std::vector<Damaged> files;
};

TEST_F(FailureText, NamesTheLibrarysReason) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const auto error = import(f.name, "out-" + f.name);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->rfind("Failed to open image: ", 0), 0u) << *error;
    EXPECT_TRUE(mentions(*error, f.reason)) << *error;
    EXPECT_TRUE(mentions(*error, f.warning)) << *error;
    EXPECT_EQ(error->find("gave no reason"), std::string::npos) << *error;
    // Names of libvips' own for the open file never show.
    EXPECT_EQ(error->find("/proc/self/fd"), std::string::npos) << *error;
    EXPECT_EQ(error->find("source_custom"), std::string::npos) << *error;
    EXPECT_FALSE(fs::exists(dir.path() / ("out-" + f.name)));
  }
}

// libvips keeps one error buffer for the process: jobs failing at the same
// time must each answer with their own picture's reason, and only with it.
TEST_F(FailureText, JobsSideBySideEachGiveTheirOwn) {
  const std::vector<std::string> pair[] = {{"cut.jpg", "cut.tif"}, {"words.jpg", "cut.webp"}, {"cut.gif", "crc.png"}};
  for (const auto& names : pair) {
    SCOPED_TRACE(names[0] + " beside " + names[1]);
    std::vector<std::string> alone;
    for (const auto& n : names) alone.push_back(import(n, "alone-" + n).value_or("made"));
    ASSERT_NE(alone[0], alone[1]);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < names.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 100; ++round)
          if (import(names[i], "side-" + names[i]).value_or("made") != alone[i]) ++wrong;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << alone[0] << " / " << alone[1];
  }
}

// With its worker threads, libvips gave some damaged files black rows instead
// of failing, and after about a thousand such jobs ended the process.
TEST_F(FailureText, DamagedFilesFailEveryTimeInOneProcess) {
#ifdef TREVALLION_SANITIZE
  constexpr int kImports = 150;
#else
  constexpr int kImports = 1000;
#endif
  int made = 0;
  int other = 0;
  for (int i = 0; i < kImports; ++i) {
    const auto& f = files[std::size_t(i) % files.size()];
    const auto error = import(f.name, "many-" + f.name);
    if (!error) {
      ++made;
    } else if (error->rfind("Failed to open image: ", 0) != 0 || !mentions(*error, f.reason)) {
      ++other;
    }
  }
  EXPECT_EQ(made, 0);
  EXPECT_EQ(other, 0);
  for (const auto& f : files) EXPECT_FALSE(fs::exists(dir.path() / ("many-" + f.name))) << f.name;
}

}  // namespace
}  // namespace trevallion::imaging
