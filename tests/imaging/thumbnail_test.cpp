// The thumbnail job: sizes, pixel formats, the watermark and its compositing,
// formats by extension, and hostile input. Fixtures are drawn with libvips.
#include "src/imaging/thumbnail.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "src/imaging/decode_vips.h"
#include "src/imaging/errors.h"
#include "src/imaging/format.h"
#include "support.h"

namespace trevallion::imaging {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Decoded pixels of a file, as the library stores them.
struct Pixels {
  // Picture size in pixels and channels per pixel, as libvips reports them for the decoded file.
  int width = 0;
  int height = 0;
  int bands = 0;
  // Sample type; at() reads two bytes per sample for VIPS_FORMAT_USHORT and one byte for anything
  // else.
  VipsBandFormat format = VIPS_FORMAT_UCHAR;
  // Name of the libvips loader that opened the file, taken from its "vips-loader" metadata; stays
  // empty if that field is absent.
  std::string loader;
  // Page count of the file, so a multi-frame GIF can be told from a single picture.
  int pages = 1;
  // Packed samples from vips_image_write_to_memory: rows top to bottom, pixels left to right,
  // bands interleaved, in native byte order.
  std::vector<unsigned char> data;

  unsigned at(int x, int y, int b) const {
    // Sample index of band b of pixel (x, y); for 16-bit data it is doubled into a byte offset.
    // E.g. on an 800-wide RGB picture, (2, 1, 0) is sample (800 + 2) * 3 = 2406, bytes 4812 and
    // 4813 when 16-bit.
    const std::size_t i = (std::size_t(y) * width + x) * bands + b;
    if (format == VIPS_FORMAT_USHORT) {
      std::uint16_t v;
      // memcpy reads the two bytes without an unaligned or type-punned access.
      std::memcpy(&v, data.data() + i * 2, 2);
      return v;
    }
    return data[i];
  }
  // Every band of one pixel in order, so one comparison with a vector checks all channels, alpha
  // included.
  std::vector<unsigned> pixel(int x, int y) const {
    std::vector<unsigned> p;
    for (int b = 0; b < bands; ++b) p.push_back(at(x, y, b));
    return p;
  }
};

using Fill = std::function<unsigned(int x, int y, int band)>;

// A fill that ignores position: band b takes v[b] everywhere, so v needs one entry per band drawn.
Fill solid(std::vector<unsigned> v) {
  return [v](int, int, int b) { return v[b]; };
}

// Writes a w x h picture of `bands` channels; the saver follows the suffix.
void draw(const fs::path& path, int w, int h, int bands, Fill fill, VipsBandFormat format = VIPS_FORMAT_UCHAR,
          const char* options = "") {
  // Bytes per sample: 2 for 16-bit data, 1 otherwise.
  const int size = format == VIPS_FORMAT_USHORT ? 2 : 1;
  std::vector<unsigned char> data(std::size_t(w) * h * bands * size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bands; ++b) {
        // The same interleaved layout that Pixels::at reads back.
        const std::size_t i = (std::size_t(y) * w + x) * bands + b;
        const unsigned v = fill(x, y, b);
        if (size == 2) {
          // Fill values are cut to 16 bits here (or to 8 below), so fills can return plain
          // unsigned values.
          const std::uint16_t s = std::uint16_t(v);
          std::memcpy(data.data() + i * 2, &s, 2);
        } else {
          data[i] = static_cast<unsigned char>(v);
        }
      }
  // libvips wraps the vector without copying it, so `data` must outlive every image made from it;
  // it does, as it is a local freed only after the unrefs.
  VipsImage* plain = vips_image_new_from_memory(data.data(), data.size(), w, h, bands, format);
  // An ASSERT in a void helper returns from draw only; the calling test carries on without the
  // file.
  ASSERT_NE(plain, nullptr);
  // Tags the raw bands so the saver writes grey or colour: one or two bands become grey (the
  // second being alpha), three or four become sRGB, with the 16-bit variants for USHORT data.
  VipsInterpretation type = bands <= 2 ? (size == 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                       : (size == 2 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  VipsImage* typed = nullptr;
  ASSERT_EQ(vips_copy(plain, &typed, "interpretation", type, nullptr), 0);
  // Saver options such as "[lossless]" ride on the filename, as libvips accepts them; the saver
  // itself is chosen from the suffix.
  const std::string target = path.string() + options;
  EXPECT_EQ(vips_image_write_to_file(typed, target.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(typed);
  g_object_unref(plain);
}

// A w x h picture of one colour, drawn by the library (fast at any size).
void flat(const fs::path& path, int w, int h, std::vector<double> colour, VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  // One band per colour value: one is grey, two grey with alpha, three RGB, four RGBA.
  const int bands = int(colour.size());
  VipsImage *black = nullptr, *lit = nullptr, *cast = nullptr, *typed = nullptr;
  // vips_black gives an all-zero image with the requested bands, computed on demand rather than by
  // a pixel loop.
  ASSERT_EQ(vips_black(&black, w, h, "bands", bands, nullptr), 0);
  std::vector<double> ones(colour.size(), 1.0);
  // Each band becomes 1 * 0 + colour[b], so every pixel takes the colour; the values stay floating
  // point until the cast.
  ASSERT_EQ(vips_linear(black, &lit, ones.data(), colour.data(), bands, nullptr), 0);
  // The cast turns the colour into the requested sample type, e.g. 65535.0 into a USHORT sample.
  ASSERT_EQ(vips_cast(lit, &cast, format, nullptr), 0);
  const bool wide = format == VIPS_FORMAT_USHORT;
  // Same interpretation rule as draw, so fixtures from either helper are saved alike.
  const VipsInterpretation type = bands <= 2 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                             : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  ASSERT_EQ(vips_copy(cast, &typed, "interpretation", type, nullptr), 0);
  EXPECT_EQ(vips_image_write_to_file(typed, path.c_str(), nullptr), 0) << vips_error_buffer();
  // Each call above made a new reference; all four are released once the file is written.
  for (VipsImage* i : {black, lit, cast, typed}) g_object_unref(i);
}

// Decodes a whole file with libvips and copies its pixels and facts into Pixels. A file that will
// not load adds a test failure and returns the default Pixels (0 x 0, no data), so the caller's
// size checks fail as well.
Pixels load(const fs::path& path) {
  Pixels p;
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) {
    ADD_FAILURE() << "cannot load " << path << ": " << vips_error_buffer();
    return p;
  }
  p.width = image->Xsize;
  p.height = image->Ysize;
  p.bands = image->Bands;
  p.format = image->BandFmt;
  const char* loader = nullptr;
  if (vips_image_get_string(image, "vips-loader", &loader) == 0) p.loader = loader;
  // The loader's page count: 1 for a still picture, more for an animation.
  p.pages = vips_image_get_n_pages(image);
  std::size_t size = 0;
  // Renders the image into a newly allocated packed buffer; `size` receives its byte count.
  void* mem = vips_image_write_to_memory(image, &size);
  const auto* bytes = static_cast<unsigned char*>(mem);
  p.data.assign(bytes, bytes + size);
  // The buffer comes from GLib's allocator, hence g_free.
  g_free(mem);
  g_object_unref(image);
  return p;
}

// Reads the whole file and hands its bytes, shared and read-only, to make_thumbnail as a
// watermark.
WatermarkBytes bytes_of(const fs::path& path) { return std::make_shared<const std::string>(slurp(path)); }

// Fixture giving each test a fresh temporary folder and a helper that makes a thumbnail and
// decodes it.
class ThumbnailTest : public ::testing::Test {
 protected:
  // Path of `name` inside this test's own folder.
  fs::path file(const std::string& name) const { return dir.path() / name; }

  // Thumbnail of `source` into `name` (default: same name, other folder).
  Pixels thumb(const fs::path& source, const WatermarkBytes& mark = nullptr, std::string name = "") {
    // The "thumb-" prefix keeps the source's extension, so the output is saved in the source's
    // format without overwriting the source.
    if (name.empty()) name = "thumb-" + source.filename().string();
    // make_thumbnail returns no value on success and an error message otherwise.
    const auto error = make_thumbnail(source, file(name), mark);
    // gtest evaluates the streamed *error only when the expectation fails, that is only when an
    // error is present.
    EXPECT_EQ(error, std::nullopt) << *error;
    // The output is decoded even after a failure; load then adds its own failure and returns an
    // empty Pixels.
    return load(file(name));
  }

  // Built anew for each test, so the files of one test never meet those of another.
  TempDir dir;
};

TEST(FitWithin, SmallerFactorRoundedHalfAwayFromZeroAtLeastOne) {
  struct Case {
    Size source, box, expected;
  };
  const Case cases[] = {
      {{4000, 3000}, {800, 800}, {800, 600}}, {{3000, 4000}, {800, 800}, {600, 800}},
      {{400, 300}, {800, 800}, {800, 600}},   {{1, 5000}, {800, 800}, {1, 800}},
      {{5000, 2}, {800, 800}, {800, 1}},      {{750, 100}, {200, 26}, {195, 26}},
      {{400, 100}, {200, 50}, {200, 50}},     {{3, 2}, {800, 800}, {800, 533}},
      {{1000, 1}, {800, 800}, {800, 1}},      {{2000, 5}, {800, 800}, {800, 2}},  // 2.0 exactly, 5 * 0.4
      {{1600, 1003}, {800, 800}, {800, 502}},                                     // 501.5 rounds up
  };
  // Each failure prints the source and box sizes of its case.
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.source, c.box), c.expected)
        << c.source.width << "x" << c.source.height << " in " << c.box.width << "x" << c.box.height;
  }
}

// Flat-colour sources must get the fit_within size in an 800 x 800 box. E.g. 801 x 799 scales by
// 800/801, giving 799 * 0.99875 = 798.0 rows; 7 x 3 scales by 114.29, giving 342.86 rows, rounded
// to 343.
TEST_F(ThumbnailTest, SizesFollowTheBoxAndKeepUniformColour) {
  struct Case {
    int w, h, tw, th;
  };
  const Case cases[] = {{4000, 3000, 800, 600}, {3000, 4000, 600, 800}, {400, 300, 800, 600},
                        {1, 5000, 1, 800},      {801, 799, 800, 798},   {7, 3, 800, 343}};
  for (const auto& c : cases) {
    const auto src = file(std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
    // The three channels differ, so a swapped band would show.
    draw(src, c.w, c.h, 3, solid({10, 200, 77}));
    const Pixels p = thumb(src);
    EXPECT_EQ(p.width, c.tw) << src;
    EXPECT_EQ(p.height, c.th) << src;
    // Lanczos3 weights sum to one: a flat picture stays flat, enlarged or reduced.
    EXPECT_EQ(p.pixel(0, 0), (std::vector<unsigned>{10, 200, 77}));
    // The far corner is checked too, since at the border the kernel reaches past the picture.
    EXPECT_EQ(p.pixel(p.width - 1, p.height - 1), (std::vector<unsigned>{10, 200, 77}));
  }
}

// Every sample of a picture of one colour: the colour, whatever the factor.
void expect_flat(const Pixels& p, const std::vector<unsigned>& colour, const std::string& what) {
  // Stops after three wrong pixels, so a broken picture gives three failures rather than one per
  // pixel.
  int wrong = 0;
  for (int y = 0; y < p.height && wrong < 3; ++y)
    for (int x = 0; x < p.width && wrong < 3; ++x)
      if (p.pixel(x, y) != colour) {
        ++wrong;
        // PrintToString shows every band of the wrong pixel.
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << ::testing::PrintToString(p.pixel(x, y));
      }
}

// Flat pictures in five sample layouts at many factors: every pixel must keep the colour exactly,
// the sample type must survive, and an alpha of 255 or 65535 must stay fully opaque.
TEST_F(ThumbnailTest, OpaqueStaysOpaqueAndFlatStaysFlatAtEveryFactor) {
  struct Case {
    int w, h, tw, th;
  };
  // 2x to 40x, wide and tall, down to one pixel across; 1.5x and 4x enlarged.
  const Case cases[] = {{1600, 1200, 800, 600}, {2400, 300, 800, 100}, {4000, 3000, 800, 600}, {7200, 90, 800, 10},
                        {7600, 400, 800, 42},   {9600, 120, 800, 10},  {16000, 40, 800, 2},    {32000, 40, 800, 1},
                        {40, 32000, 1, 800},    {3, 24000, 1, 800},    {533, 400, 800, 600},   {200, 7, 800, 28}};
  struct Colour {
    VipsBandFormat format;
    std::vector<unsigned> value;
  };
  // 8-bit RGBA, RGB and grey with alpha, then 16-bit RGBA and grey; 2570, 51400 and 19789 are 10,
  // 200 and 77 times 257.
  const Colour colours[] = {{VIPS_FORMAT_UCHAR, {10, 200, 77, 255}},
                            {VIPS_FORMAT_UCHAR, {255, 0, 0}},
                            {VIPS_FORMAT_UCHAR, {255, 255}},
                            {VIPS_FORMAT_USHORT, {2570, 51400, 19789, 65535}},
                            {VIPS_FORMAT_USHORT, {65535}}};
  for (const auto& c : cases) {
    for (const auto& colour : colours) {
      const bool wide = colour.format == VIPS_FORMAT_USHORT;
      // Wide pictures take few pixel formats: they are slow to draw.
      if (c.w * c.h > 4'000'000 && colour.value.size() != 4) continue;
      // Size, band count and depth in the name give each combination its own file.
      const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + "-" +
                               std::to_string(colour.value.size()) + (wide ? "-16" : "-8") + ".png";
      // flat builds the colour inside libvips, so even the 32000-pixel-wide cases are drawn
      // quickly.
      flat(file(name), c.w, c.h, {colour.value.begin(), colour.value.end()}, colour.format);
      const Pixels p = thumb(file(name));
      ASSERT_EQ(p.width, c.tw) << name;
      ASSERT_EQ(p.height, c.th) << name;
      // A 16-bit source must give a 16-bit thumbnail.
      EXPECT_EQ(p.format, colour.format) << name;
      expect_flat(p, colour.value, name);
      // Each fixture is deleted after use, so the large ones do not pile up in the folder.
      fs::remove(file(name));
    }
  }
}

// The library's reduction in double precision, which places its kernel
// exactly for every output sample: the reference for ours.
Pixels reference_reduction(const fs::path& source, Size target) {
  // Loads the PNG, converts to double so nothing is rounded between the two passes, reduces
  // vertically then horizontally by source/target with a Lanczos3 kernel, rounds and casts back to
  // the source's sample type. E.g. 1350 rows to 600 is a factor of 2.25.
  VipsImage *in = nullptr, *d = nullptr, *v = nullptr, *h = nullptr, *r = nullptr, *out = nullptr;
  EXPECT_EQ(vips_pngload(source.c_str(), &in, nullptr), 0);
  EXPECT_EQ(vips_cast(in, &d, VIPS_FORMAT_DOUBLE, nullptr), 0);
  EXPECT_EQ(vips_reducev(d, &v, double(in->Ysize) / target.height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr), 0);
  EXPECT_EQ(vips_reduceh(v, &h, double(in->Xsize) / target.width, "kernel", VIPS_KERNEL_LANCZOS3, nullptr), 0);
  // Rounds to the nearest integer, so the cast back has only whole values to convert.
  EXPECT_EQ(vips_round(h, &r, VIPS_OPERATION_ROUND_RINT, nullptr), 0);
  EXPECT_EQ(vips_cast(r, &out, in->BandFmt, nullptr), 0);
  Pixels p;
  // Only the fields compared below are filled; loader and pages keep their defaults.
  p.width = out->Xsize, p.height = out->Ysize, p.bands = out->Bands, p.format = out->BandFmt;
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(out, &size);
  p.data.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
  g_free(mem);
  for (VipsImage* i : {in, d, v, h, r, out}) g_object_unref(i);
  return p;
}

// Our thumbnail may differ from the double-precision reference by at most one level in any sample,
// for 8 and 16-bit data, at 2.25x (1800 x 1350 to 800 x 600) and 9.5x (7600 x 190 to 800 x 20).
TEST_F(ThumbnailTest, ReductionIsWithinOneLevelOfDoublePrecisionLanczos3) {
  struct Case {
    int w, h;
    VipsBandFormat format;
  };
  const Case cases[] = {{1800, 1350, VIPS_FORMAT_UCHAR},
                        {1800, 1350, VIPS_FORMAT_USHORT},
                        {7600, 190, VIPS_FORMAT_UCHAR},
                        {7600, 190, VIPS_FORMAT_USHORT}};
  for (const auto& c : cases) {
    const bool wide = c.format == VIPS_FORMAT_USHORT;
    const auto src = file(std::to_string(c.w) + (wide ? "-16.png" : "-8.png"));
    // Soft noise with sharp steps, kept clear of the ends of the range (the
    // reference does not clip its overshoot).
    VipsImage *n = nullptr, *b = nullptr, *rgb = nullptr, *scaled = nullptr, *cast = nullptr, *typed = nullptr;
    // A fixed seed gives the same fixture on every run.
    ASSERT_EQ(vips_gaussnoise(&n, c.w, c.h, "sigma", 30.0, "mean", 128.0, "seed", 3, nullptr), 0);
    ASSERT_EQ(vips_gaussblur(n, &b, 1.5, nullptr), 0);
    // Red and blue carry the blurred noise and green the raw noise, so soft and sharp detail are
    // both tested.
    VipsImage* bands[3] = {b, n, b};
    ASSERT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    // Maps the mean of 128 to 126 for 8-bit (0.75x + 30) and to 28600 for 16-bit (200x + 3000),
    // squeezing the spread toward the middle of the range.
    ASSERT_EQ(vips_linear1(rgb, &scaled, wide ? 200.0 : 0.75, wide ? 3000.0 : 30.0, nullptr), 0);
    ASSERT_EQ(vips_cast(scaled, &cast, c.format, nullptr), 0);
    ASSERT_EQ(
        vips_copy(cast, &typed, "interpretation", wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr),
        0);
    // A low compression level; PNG stays lossless at any level.
    ASSERT_EQ(vips_pngsave(typed, src.c_str(), "compression", 1, nullptr), 0);
    for (VipsImage* i : {n, b, rgb, scaled, cast, typed}) g_object_unref(i);

    const Pixels ours = thumb(src);
    // The reference is given our output size, so the two grids match sample for sample.
    const Pixels ref = reference_reduction(src, {ours.width, ours.height});
    ASSERT_EQ(ours.width, ref.width) << src;
    ASSERT_EQ(ours.height, ref.height) << src;
    ASSERT_EQ(ours.format, ref.format) << src;
    // Largest absolute difference over every sample of every band.
    unsigned worst = 0;
    for (int y = 0; y < ours.height; ++y)
      for (int x = 0; x < ours.width; ++x)
        for (int k = 0; k < ours.bands; ++k) {
          // Signed difference, as unsigned subtraction would wrap.
          const int d = int(ours.at(x, y, k)) - int(ref.at(x, y, k));
          worst = std::max(worst, unsigned(std::abs(d)));
        }
    EXPECT_LE(worst, 1u) << src;
  }
}

// An 800 x 800 source already fits the 800 x 800 box at scale 1, so its pixels must come back byte
// for byte; the pattern changes at every pixel, so any filtering would show.
TEST_F(ThumbnailTest, ExactBoxIsWrittenWithoutResampling) {
  const auto src = file("square.png");
  draw(src, 800, 800, 3, [](int x, int y, int b) { return unsigned((x * 7 + y * 13 + b * 101) % 256); });
  const Pixels in = load(src);
  const Pixels out = thumb(src);
  EXPECT_EQ(out.width, 800);
  EXPECT_EQ(out.height, 800);
  EXPECT_EQ(out.data, in.data);
}

// Grey, grey with alpha, RGBA and 16-bit RGB, grey and RGBA must keep their band count and sample
// type both reduced (1200 x 600, by 2/3) and enlarged (100 x 50, by 8), each to 800 x 400.
TEST_F(ThumbnailTest, PixelFormatIsKept) {
  struct Case {
    const char* name;
    int bands;
    VipsBandFormat format;
    std::vector<unsigned> colour;
  };
  const Case cases[] = {
      {"grey.png", 1, VIPS_FORMAT_UCHAR, {90}},         {"grey-alpha.png", 2, VIPS_FORMAT_UCHAR, {90, 128}},
      {"rgba.png", 4, VIPS_FORMAT_UCHAR, {1, 2, 3, 4}}, {"rgb16.png", 3, VIPS_FORMAT_USHORT, {40000, 1234, 65535}},
      {"grey16.png", 1, VIPS_FORMAT_USHORT, {40001}},   {"rgba16.tif", 4, VIPS_FORMAT_USHORT, {300, 60000, 7, 32768}},
  };
  for (const auto& c : cases) {
    for (const Size size : {Size{1200, 600}, Size{100, 50}}) {  // reduced and enlarged
      // The width prefix keeps the reduced and enlarged fixtures apart.
      const auto src = file(std::to_string(size.width) + c.name);
      draw(src, size.width, size.height, c.bands, solid(c.colour), c.format);
      const Pixels p = thumb(src);
      EXPECT_EQ(p.bands, c.bands) << src;
      EXPECT_EQ(p.format, c.format) << src;
      EXPECT_EQ(p.width, 800);
      EXPECT_EQ(p.height, 400);
      // The centre pixel must keep the exact colour.
      EXPECT_EQ(p.pixel(400, 200), c.colour) << src;
    }
  }
}

// Each extension, in any letter case, must pick its libvips loader; the output keeps the source's
// extension, so the loader that reads it back shows which saver wrote it. 100 x 50 becomes 800 x
// 400.
TEST_F(ThumbnailTest, EachFormatIsReadAndWrittenByItsExtension) {
  struct Case {
    const char* name;
    const char* loader;
  };
  const Case cases[] = {{"a.jpg", "jpegload"},  {"b.jpeg", "jpegload"}, {"c.png", "pngload"},  {"d.gif", "gifload"},
                        {"e.webp", "webpload"}, {"f.tif", "tiffload"},  {"H.JPG", "jpegload"}, {"I.PnG", "pngload"},
                        {"J.WEBP", "webpload"}, {"K.GIF", "gifload"}};
  for (const auto& c : cases) {
    const auto src = file(c.name);
    draw(src, 100, 50, 3, solid({200, 100, 50}));
    const Pixels p = thumb(src);
    EXPECT_EQ(p.loader, c.loader) << c.name;
    EXPECT_EQ(p.width, 800) << c.name;
    EXPECT_EQ(p.height, 400) << c.name;
  }
}

// An 800 x 800 lossless WebP fits the box at scale 1 and must come back identical, which needs a
// lossless save.
TEST_F(ThumbnailTest, WebpIsLosslessAndGifHasOneFrame) {
  const auto webp = file("pattern.webp");
  // Varies by position and band, so any lossy step shows in the bytes.
  const Fill pattern = [](int x, int y, int b) { return unsigned((x * 3 + y * 5 + b * 77) % 256); };
  draw(webp, 800, 800, 3, pattern, VIPS_FORMAT_UCHAR, "[lossless]");
  const Pixels in = load(webp);
  const Pixels out = thumb(webp);
  EXPECT_EQ(out.data, in.data);

  // Two frames stacked as pages of 100 x 50.
  const auto gif = file("two.gif");
  VipsImage* frames = nullptr;
  // A 100 x 100 PNG, white in rows 0-49 and black below.
  draw(file("two.png"), 100, 100, 3, [](int, int y, int) { return y < 50 ? 255u : 0u; });
  ASSERT_EQ(vips_pngload(file("two.png").c_str(), &frames, nullptr), 0);
  // page-height 50 makes the saver write the 100 rows as two 100 x 50 frames: the first white, the
  // second black.
  vips_image_set_int(frames, "page-height", 50);
  ASSERT_EQ(vips_gifsave(frames, gif.c_str(), nullptr), 0);
  g_object_unref(frames);
  // Only the first frame must be used: one page, 800 x 400 rather than the 800 x 800 of both
  // frames stacked, and white at the centre.
  const Pixels p = thumb(gif);
  EXPECT_EQ(p.pages, 1);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 400);
  EXPECT_EQ(p.at(400, 200, 0), 255u);
}

// First value of the first quantisation table: 8 for the standard luminance
// table at quality 75.
int first_quantiser(const std::string& jpeg) {
  // Finds the first quantisation table marker; -1 if there is none.
  const auto at = jpeg.find("\xFF\xDB");
  // Offset 5 skips the two marker bytes, the two-byte segment length and the byte of precision and
  // table number, landing on the first table value.
  return at == std::string::npos ? -1 : static_cast<unsigned char>(jpeg[at + 5]);
}

// A JPEG saved at quality 95 with EXIF orientation 6: the thumbnail must lose the metadata, keep
// the stored 400 x 200 layout (800 x 400, not 400 x 800) and be saved at quality 75.
TEST_F(ThumbnailTest, JpegAtQuality75WithoutMetadataOrOrientation) {
  const auto src = file("camera.jpg");
  {
    draw(file("camera.png"), 400, 200, 3, solid({120, 130, 140}));
    VipsImage* image = nullptr;
    ASSERT_EQ(vips_pngload(file("camera.png").c_str(), &image, nullptr), 0);
    vips_image_set_int(image, "orientation", 6);  // rotate 90 when displayed
    ASSERT_EQ(vips_jpegsave(image, src.c_str(), "Q", 95, nullptr), 0);
    g_object_unref(image);
  }
  // Proves the fixture carries EXIF, so its absence from the output is meaningful.
  ASSERT_NE(slurp(src).find("Exif"), std::string::npos);
  const Pixels p = thumb(src);
  EXPECT_EQ(p.width, 800);  // the stored pixels, not turned
  EXPECT_EQ(p.height, 400);
  const std::string out = slurp(file("thumb-camera.jpg"));
  EXPECT_EQ(out.find("Exif"), std::string::npos);
  EXPECT_EQ(first_quantiser(out), 8);
}

// A flat red watermark on an all-black thumbnail: every non-black pixel must be pure red and the
// red bounding box must match the case. On 800 x 600 each placed mark ends at column 759 and row
// 569, 40 and 30 pixels from the edges.
TEST_F(ThumbnailTest, WatermarkPlacementAndSize) {
  struct Case {
    Size thumb, mark;
    int x, y, w, h;  // expected placement; w == 0: no watermark
  };
  // The 195 x 26 of the second case matches the FitWithin case of 750 x 100 in 200 x 26.
  const Case cases[] = {
      {{800, 600}, {400, 100}, 560, 520, 200, 50},
      {{800, 600}, {750, 100}, 565, 544, 195, 26},
      {{800, 600}, {20, 20}, 560, 370, 200, 200},  // enlarged
      {{800, 100}, {100, 400}, 560, 0, 200, 100},  // taller: y 0, cut at the bottom
      {{1, 800}, {100, 100}, 0, 0, 0, 0},          // target width 0
      {{800, 2}, {400, 1}, 0, 0, 0, 0},            // target height 0
  };
  for (const auto& c : cases) {
    const auto src = file("src-" + std::to_string(c.thumb.width) + "x" + std::to_string(c.thumb.height) + ".png");
    draw(src, c.thumb.width, c.thumb.height, 3, solid({0, 0, 0}));
    const auto mark = file("mark-" + std::to_string(c.mark.width) + "x" + std::to_string(c.mark.height) + ".png");
    draw(mark, c.mark.width, c.mark.height, 3, solid({255, 0, 0}));
    // The "wm-" prefix keeps these outputs apart from the sources.
    const Pixels p = thumb(src, bytes_of(mark), "wm-" + src.filename().string());
    ASSERT_EQ(p.width, c.thumb.width);
    ASSERT_EQ(p.height, c.thumb.height);
    // Bounds start inverted, so maxx stays -1 when no red pixel is found.
    int minx = p.width, miny = p.height, maxx = -1, maxy = -1;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (p.at(x, y, 0) != 0) {
          // Checking pure red at every such pixel also rules out blended or filtered edges.
          EXPECT_EQ(p.pixel(x, y), (std::vector<unsigned>{255, 0, 0})) << x << "," << y;
          minx = std::min(minx, x), miny = std::min(miny, y), maxx = std::max(maxx, x), maxy = std::max(maxy, y);
        }
    // With a zero target side no pixel may be red at all.
    if (c.w == 0) {
      EXPECT_EQ(maxx, -1) << "no watermark expected on " << src;
      continue;
    }
    EXPECT_EQ(minx, c.x) << src << " with " << mark;
    EXPECT_EQ(miny, c.y);
    EXPECT_EQ(maxx - minx + 1, c.w);
    EXPECT_EQ(maxy - miny + 1, c.h);
  }
}

// A fully opaque red mark reduced 100x, 20x and 9x onto a blue thumbnail must stay exactly red at
// its four corners and centre, on RGB and RGBA thumbnails alike; edge samples are where a filter
// would bring in transparency.
TEST_F(ThumbnailTest, OpaqueWatermarkStaysOpaqueWhenReduced) {
  struct Case {
    Size thumb, mark;
    int x, y, w, h;
  };
  const Case cases[] = {
      {{5, 800}, {100, 100}, 4, 759, 1, 1},            // 100x down to one pixel
      {{800, 600}, {4000, 1000}, 560, 520, 200, 50},   // 20x
      {{800, 600}, {1800, 1800}, 560, 370, 200, 200},  // 9x
  };
  for (const auto& c : cases) {
    for (const int bands : {3, 4}) {
      const auto src = file("blue-" + std::to_string(c.thumb.width) + "-" + std::to_string(bands) + ".png");
      flat(src, c.thumb.width, c.thumb.height,
           bands == 4 ? std::vector<double>{0, 0, 255, 255} : std::vector<double>{0, 0, 255});
      const auto mark = file("red-" + std::to_string(c.mark.width) + ".png");
      // The watermark is RGBA with alpha 255 in every case.
      flat(mark, c.mark.width, c.mark.height, {255, 0, 0, 255});
      const Pixels p = thumb(src, bytes_of(mark), "wm-" + src.filename().string());
      // An RGB thumbnail stays RGB, so its expected red has no alpha.
      const std::vector<unsigned> red =
          bands == 4 ? std::vector<unsigned>{255, 0, 0, 255} : std::vector<unsigned>{255, 0, 0};
      // Corners and centre of the expected box; for the 1 x 1 case all five are (4, 759).
      for (const auto& [x, y] : {std::pair{c.x, c.y},
                                 {c.x + c.w - 1, c.y},
                                 {c.x, c.y + c.h - 1},
                                 {c.x + c.w - 1, c.y + c.h - 1},
                                 {c.x + c.w / 2, c.y + c.h / 2}}) {
        EXPECT_EQ(p.pixel(x, y), red) << src << " " << x << "," << y;
      }
      // The pixel just left of the box must still be blue, so the mark has not spread beyond its
      // place.
      if (c.x > 0) {
        EXPECT_EQ(p.pixel(c.x - 1, c.y)[2], 255u) << src;  // blue just left of it
      }
    }
  }
}

// White over white at any alpha must leave every sample 255, alpha included, on RGB and RGBA
// thumbnails.
TEST_F(ThumbnailTest, CompositingKeepsOpacityAndLaysAColourOverItselfUnchanged) {
  // Every alpha level from 1 to 254 across a white 200 x 50 watermark, laid
  // unscaled onto white thumbnails at (560, 520).
  const auto mark = file("levels.png");
  // Colour bands are 255; alpha is 1 + x * 253 / 199 in integer arithmetic, 1 at x = 0 and 254 at
  // x = 199.
  draw(mark, 200, 50, 4, [](int x, int, int b) { return b < 3 ? 255u : unsigned(1 + x * 253 / 199); });
  for (const int bands : {3, 4}) {
    const auto src = file("white-" + std::to_string(bands) + ".png");
    // The RGBA fixture is opaque white.
    flat(src, 800, 600, std::vector<double>(std::size_t(bands), 255.0));
    const Pixels p = thumb(src, bytes_of(mark));
    expect_flat(p, std::vector<unsigned>(std::size_t(bands), 255u), src.string());
  }
}

TEST_F(ThumbnailTest, CompositingOpaqueTransparentAndBlended) {
  // A 200 x 50 watermark fits an 800 x 600 thumbnail unscaled at (560, 520).
  // Columns: 0-49 transparent, 50-99 opaque, 100-199 half covered.
  const auto mark = file("mark.png");
  // Transparent columns hold colour 7, so a transparent area leaking its colour would show.
  draw(mark, 200, 50, 4, [](int x, int, int b) {
    const unsigned colour[] = {200, 0, 0};
    if (b < 3) return x < 50 ? 7u : colour[b];
    return x < 50 ? 0u : x < 100 ? 255u : 128u;
  });
  struct Case {
    const char* name;
    int bands;
    std::vector<unsigned> background;
    std::vector<unsigned> transparent, opaque, blended;
  };
  // E.g. blended red is 200 * 0.50196 + 100 * 0.49804 = 150.2, giving 150; the grey values agree
  // with Rec. 709 luma: 0.2126 * 200 = 42.5 gives 43, and 0.2126 * 150 + 0.7152 * 49 + 0.0722 * 49
  // = 70.4 gives 70.
  const Case cases[] = {
      // a = 1: c = c_w * 0.50196 + c_t * 0.49804
      {"rgb.png", 3, {100, 100, 100}, {100, 100, 100}, {200, 0, 0}, {150, 49, 49}},
      // an opaque thumbnail stays opaque
      {"opaque.png", 4, {100, 100, 100, 255}, {100, 100, 100, 255}, {200, 0, 0, 255}, {150, 49, 49, 255}},
      // a = a_w on a fully transparent thumbnail: the watermark colour, alpha 128
      {"clear.png", 4, {100, 100, 100, 0}, {100, 100, 100, 0}, {200, 0, 0, 255}, {200, 0, 0, 128}},
      // grey thumbnails take the result's luma
      {"grey.png", 1, {100}, {100}, {43}, {70}},
      {"grey16.png", 1, {25700}, {25700}, {43 * 257}, {70 * 257}},
  };
  for (const auto& c : cases) {
    const auto src = file(c.name);
    // A background value above 255 picks 16-bit samples; only the grey16 case has one.
    const VipsBandFormat format = c.background[0] > 255 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    draw(src, 800, 600, c.bands, solid(c.background), format);
    const Pixels p = thumb(src, bytes_of(mark));
    // Row 530 lies 10 rows into the mark; columns 570, 620 and 710 fall in its transparent, opaque
    // and half-covered parts.
    EXPECT_EQ(p.pixel(560 + 10, 530), c.transparent) << c.name;
    EXPECT_EQ(p.pixel(560 + 60, 530), c.opaque) << c.name;
    EXPECT_EQ(p.pixel(560 + 150, 530), c.blended) << c.name;
    // The mark spans columns 560 to 759, so 559 and 760 are just outside it.
    EXPECT_EQ(p.pixel(559, 530), c.background) << c.name;  // just outside
    EXPECT_EQ(p.pixel(760, 530), c.background) << c.name;
  }
}

// A 1600 x 1200 JPEG with a 100 x 100 mark, transparent in its left half and opaque grey 250 in
// its right: the thumbnail must stay a three-band JPEG at quality 75 though the mark has alpha.
TEST_F(ThumbnailTest, JpegThumbnailWithTransparentPngWatermark) {
  const auto src = file("photo.jpg");
  draw(src, 1600, 1200, 3, solid({20, 40, 60}));
  const auto mark = file("logo.png");
  draw(mark, 100, 100, 4, [](int x, int, int b) { return b == 3 ? (x < 50 ? 0u : 255u) : 250u; });
  const Pixels p = thumb(src, bytes_of(mark));
  EXPECT_EQ(p.loader, "jpegload");
  EXPECT_EQ(p.bands, 3);
  EXPECT_EQ(first_quantiser(slurp(file("thumb-photo.jpg"))), 8);
  // 200 x 200 at (560, 370): left half keeps the photo, right half is white-ish.
  EXPECT_NEAR(int(p.at(560 + 20, 470, 0)), 20, 6);
  EXPECT_NEAR(int(p.at(560 + 180, 470, 0)), 250, 6);
}

// Watermark bytes that do not decode (plain text, the first half of a PNG, an empty string) must
// not fail the thumbnail, and (700, 500), inside the place a 100 x 100 mark takes on 800 x 600,
// keeps the source colour.
TEST_F(ThumbnailTest, WatermarkThatDoesNotDecodeIsSkipped) {
  const auto src = file("plain.png");
  draw(src, 800, 600, 3, solid({1, 2, 3}));
  const auto junk = std::make_shared<const std::string>("this is not a picture");
  auto truncated_png = file("cut.png");
  draw(truncated_png, 100, 100, 3, solid({255, 0, 0}));
  const std::string png = slurp(truncated_png);
  for (const auto& bytes : {junk, std::make_shared<const std::string>(png.substr(0, png.size() / 2)),
                            std::make_shared<const std::string>()}) {
    const Pixels p = thumb(src, bytes);
    EXPECT_EQ(p.pixel(700, 500), (std::vector<unsigned>{1, 2, 3}));
  }
}

// Sets a PNG's width and height in its header and fixes the chunk's CRC.
std::string png_with_size(std::string png, std::uint32_t w, std::uint32_t h) {
  // Writes v big-endian into four bytes from `at`, the byte order PNG uses.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  // Offsets 16 and 20 are the IHDR width and height: the 8 signature bytes, a 4-byte length and
  // the 4-byte chunk type come first.
  put(16, w);
  put(20, h);
  // CRC-32 as PNG defines it, bit by bit, over bytes 12 to 28: the chunk type and its 13 data
  // bytes.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only then, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The stored CRC is the inverted register, placed right after the data at byte 29.
  put(29, ~crc);
  return png;
}

// Sets a baseline JPEG's frame size.
std::string jpeg_with_size(std::string jpeg, std::uint16_t w, std::uint16_t h) {
  // In the frame header, two marker bytes, a two-byte length and a precision byte come before the
  // height and then the width, each big-endian.
  const auto at = jpeg.find("\xFF\xC0");
  jpeg[at + 5] = char(h >> 8), jpeg[at + 6] = char(h & 0xFF);
  jpeg[at + 7] = char(w >> 8), jpeg[at + 8] = char(w & 0xFF);
  return jpeg;
}

// Each case must fail with an error starting "Failed to open image: " and followed by more text,
// containing its `mentions` (an empty string always matches), and leaving no output file.
TEST_F(ThumbnailTest, HostileOrWrongInputFailsToOpen) {
  draw(file("ok.png"), 64, 64, 4, solid({1, 2, 3, 4}));
  draw(file("ok.jpg"), 256, 256, 3, [](int x, int y, int) { return unsigned(x ^ y); });
  const std::string png = slurp(file("ok.png"));
  const std::string jpeg = slurp(file("ok.jpg"));
  // The CRC is recomputed, so the header itself stays valid while claiming 20000 x 20000 over 64 x
  // 64 pixels of data.
  spit(file("bomb.png"), png_with_size(png, 20000, 20000));  // 1.6 GB of RGBA from a few bytes
  // A 65000 x 65000 frame size in the header of a 256 x 256 JPEG.
  spit(file("huge.jpg"), jpeg_with_size(jpeg, 65000, 65000));
  spit(file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
  spit(file("text.jpg"), "just some words\n");
  spit(file("notes.txt"), "just some words\n");
  // PNG bytes under a .gif name must fail, so the contents have to match the extension.
  spit(file("png-named.gif"), png);
  spit(file("empty.webp"), "");
  // A valid PNG with no extension must be refused, its error naming the extension.
  fs::copy_file(file("ok.png"), file("noext"));

  struct Case {
    const char* name;
    const char* mentions;
  };
  // Both oversized headers must give an error naming the same figure.
  const Case cases[] = {{"bomb.png", "536870912"}, {"huge.jpg", "536870912"}, {"cut.jpg", ""},
                        {"text.jpg", ""},          {"notes.txt", "txt"},      {"png-named.gif", ""},
                        {"empty.webp", ""},        {"noext", "extension"},    {"missing.png", ""}};
  for (const auto& c : cases) {
    const auto out = file(std::string("t-") + c.name);
    const auto error = make_thumbnail(file(c.name), out, nullptr);
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->rfind("Failed to open image: ", 0), 0u) << *error;
    EXPECT_GT(error->size(), std::string("Failed to open image: ").size()) << c.name;
    EXPECT_NE(error->find(c.mentions), std::string::npos) << *error;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

// An all-zero CMYK JPEG, no ink, must become three-band sRGB near white (245 or more in each
// band), at 1200 x 900 and at 3200 x 2400, both to 800 x 600.
TEST_F(ThumbnailTest, CmykJpegBecomesThreeBandSrgb) {
  struct Case {
    const char* name;
    int w, h;
  };
  // 3200 x 2400 takes the decoder's shrink by 2, and is loaded again for it.
  const Case cases[] = {{"cmyk.jpg", 1200, 900}, {"big-cmyk.jpg", 3200, 2400}};
  for (const auto& c : cases) {
    const auto src = file(c.name);
    VipsImage *black = nullptr, *cmyk = nullptr;
    ASSERT_EQ(vips_black(&black, c.w, c.h, "bands", 4, nullptr), 0);  // no ink: paper white
    // The CMYK interpretation makes the JPEG saver write four-channel CMYK.
    ASSERT_EQ(vips_copy(black, &cmyk, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr), 0);
    EXPECT_EQ(vips_image_write_to_file(cmyk, src.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(cmyk);
    g_object_unref(black);
    const Pixels p = thumb(src, nullptr, std::string(c.name) + ".png");
    EXPECT_EQ(p.bands, 3) << c.name;
    EXPECT_EQ(p.width, 800) << c.name;
    EXPECT_EQ(p.height, 600) << c.name;
    // Reading band 2 of a picture with fewer bands would run past the pixel, so the check stops
    // there.
    if (p.bands < 3) continue;
    for (int b = 0; b < 3; ++b) EXPECT_GE(p.at(400, 300, b), 245u) << c.name << " band " << b;
  }
}

// A grey picture of soft noise, w x h, in the format of the path's suffix.
void noise(const fs::path& path, int w, int h, const char* options = "") {
  // One-band noise around 128 with a spread of 40, cast to 8-bit; no seed is set.
  VipsImage *n = nullptr, *u = nullptr;
  ASSERT_EQ(vips_gaussnoise(&n, w, h, "sigma", 40.0, "mean", 128.0, nullptr), 0);
  ASSERT_EQ(vips_cast(n, &u, VIPS_FORMAT_UCHAR, nullptr), 0);
  // Saver options such as "[lossless]" or "[interlace]" are appended to the name.
  const std::string target = path.string() + options;
  EXPECT_EQ(vips_image_write_to_file(u, target.c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(u);
  g_object_unref(n);
}

// The first half of each format's file, and for JPEGs also that half followed by an end-of-image
// marker, must fail to open with "Failed to open image: " and more text, and leave no output.
TEST_F(ThumbnailTest, TruncatedDataOfEveryFormatFailsToOpen) {
  struct Case {
    const char* name;
    int w, h;
    const char* options;
  };
  // 3000 x 3000 JPEG takes the decoder's shrink by 2 as well.
  const Case cases[] = {{"a.jpg", 600, 400, ""}, {"b.jpg", 3000, 3000, ""},         {"c.png", 600, 400, ""},
                        {"d.gif", 600, 400, ""}, {"e.webp", 600, 400, ""},          {"f.webp", 600, 400, "[lossless]"},
                        {"g.tif", 600, 400, ""}, {"h.jpg", 600, 400, "[interlace]"}};
  for (const auto& c : cases) {
    noise(file(std::string("whole-") + c.name), c.w, c.h, c.options);
    const std::string whole = slurp(file(std::string("whole-") + c.name));
    const std::string half = whole.substr(0, whole.size() / 2);
    std::vector<std::pair<std::string, std::string>> damaged = {{"cut-", half}};
    // A scan that ends early, then the end-of-image marker.
    if (fs::path(c.name).extension() == ".jpg") damaged.emplace_back("short-", half + "\xFF\xD9");
    for (const auto& [prefix, bytes] : damaged) {
      const auto src = file(prefix + c.name);
      spit(src, bytes);
      const auto out = file("t-" + prefix + c.name);
      const auto error = make_thumbnail(src, out, nullptr);
      ASSERT_TRUE(error.has_value()) << src;
      EXPECT_EQ(error->rfind("Failed to open image: ", 0), 0u) << *error;
      EXPECT_GT(error->size(), std::string("Failed to open image: ").size()) << src;
      EXPECT_FALSE(fs::exists(out)) << src;
    }
  }
}

// Reads as a file would answer them that gives at most 4096 bytes a call.
ssize_t in_pieces(int fd, void* buffer, std::size_t len, off_t at) {
  // Same arguments and return as pread, but at most 4096 bytes a call, so a reader must loop to
  // fill a larger request.
  return ::pread(fd, buffer, std::min<std::size_t>(len, 4096), at);
}

// Reads of a file cut to 4096 bytes after it was opened.
ssize_t cut_to_4096(int fd, void* buffer, std::size_t len, off_t at) {
  // Any read from offset 4096 onward sees end of file.
  if (at >= 4096) return 0;
  // A read starting below 4096 is capped at the bytes left before it, e.g. 100 bytes at offset
  // 3996.
  return ::pread(fd, buffer, std::min<std::size_t>(len, std::size_t(4096 - at)), at);
}

// Every format read through the source's own read call.
class SourceReadTest : public ThumbnailTest {
 protected:
  // Opens the file, then gives make_thumbnail a base::Source of its descriptor, the size found at
  // opening, its name and the read call to use; `opened` stays in scope until make_thumbnail
  // returns, so the descriptor outlives the reads.
  std::optional<std::string> thumbnail_of(const fs::path& path, base::ReadAt read, const fs::path& out) {
    const OpenedSource opened = open_source(path);
    return make_thumbnail(base::Source{opened.fd.get(), opened.size, path.string(), read}, out, nullptr);
  }
  // Six fixtures: JPEG, GIF, lossy and lossless WebP, TIFF and PNG.
  static constexpr const char* kNames[] = {"a.jpg", "b.gif", "c.webp", "d.webp", "e.tif", "f.png"};
  // Writes each fixture as 1200 x 900 grey noise before every test.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* options = std::string(name) == "d.webp" ? "[lossless]" : "";
      noise(file(name), 1200, 900, options);
    }
  }
};

// Reading through in_pieces must give the same pixels as whole reads with ::pread.
TEST_F(SourceReadTest, ShortReadsGiveTheSameThumbnail) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const fs::path whole = file(std::string("whole-") + name), pieces = file(std::string("pieces-") + name);
    ASSERT_EQ(thumbnail_of(file(name), ::pread, whole), std::nullopt);
    const auto error = thumbnail_of(file(name), in_pieces, pieces);
    EXPECT_EQ(error, std::nullopt) << *error;
    if (!error) {
      // Decoded pixels are compared, not the bytes of the files.
      EXPECT_EQ(load(pieces).data, load(whole).data);
    }
  }
}

// Each fixture is read as if cut to 4096 bytes after opening; the error must name the file, where
// its data ended and the size it had when opened.
TEST_F(SourceReadTest, FileCutAfterOpeningFailsWithTheSizeItHad) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const auto size = fs::file_size(file(name));
    // The file must be well over 4096 bytes, so the cut lands inside its data.
    ASSERT_GT(size, 3 * 4096u);
    const auto error = thumbnail_of(file(name), cut_to_4096, file(std::string("t-") + name));
    ASSERT_TRUE(error.has_value());
    const std::string ending = " of the " + std::to_string(size) + " bytes it had when opened";
    // TIFF is read from its directory at the end first, and a PNG's chunks are
    // walked before it is decoded: the read that finds the file shorter
    // starts past 4096.
    if (fs::path(name).extension() == ".tif" || fs::path(name).extension() == ".png") {
      // For TIFF and PNG only the start and the end of the message are checked, as the offset
      // their failing read starts at is not 4096.
      EXPECT_EQ(error->rfind("Failed to open image: " + file(name).string() + " ended after ", 0), 0u) << *error;
      EXPECT_EQ(error->substr(error->size() - std::min(error->size(), ending.size())), ending) << *error;
    } else {
      // For the other formats the read that meets the cut starts below 4096, so the message names
      // 4096 exactly.
      EXPECT_EQ(*error, "Failed to open image: " + file(name).string() + " ended after 4096" + ending);
    }
    EXPECT_FALSE(fs::exists(file(std::string("t-") + name)));
  }
}

// A GIF or WebP is held in memory up to the end of its first picture only,
// within the limit given: a still GIF but its trailer, a still WebP up to the
// metadata after its picture.
TEST_F(SourceReadTest, OnlyTheFirstPictureIsHeldWithinTheLimit) {
  // Two pages of 1200 x 900 noise: an animation of two frames.
  const auto animated = [&](const fs::path& path) {
    // 1200 x 1800 noise, split below by page-height 900 into two 1200 x 900 frames.
    VipsImage *n = nullptr, *u = nullptr;
    ASSERT_EQ(vips_gaussnoise(&n, 1200, 1800, "sigma", 40.0, "mean", 128.0, nullptr), 0);
    ASSERT_EQ(vips_cast(n, &u, VIPS_FORMAT_UCHAR, nullptr), 0);
    vips_image_set_int(u, "page-height", 900);
    EXPECT_EQ(vips_image_write_to_file(u, path.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(u);
    g_object_unref(n);
  };
  animated(file("two.gif"));
  animated(file("two.webp"));
  // A whole picture, then a hole past the limit.
  fs::copy_file(file("b.gif"), file("long.gif"));
  // resize_file pads the copy with zero bytes up to one byte past kMaxDecodedBytes.
  fs::resize_file(file("long.gif"), kMaxDecodedBytes + 1);

  // Decodes within an 800 x 800 box under the given read limit and returns the OpenError's
  // message, or no value when decoding succeeds.
  const auto decode_within = [&](const char* name, std::uint64_t limit) -> std::optional<std::string> {
    const OpenedSource opened = open_source(file(name));
    const auto format = format_of(file(name));
    try {
      // decode_fitted_with_vips is called directly, so each case can set its own limit.
      decode_fitted_with_vips({opened.fd.get(), opened.size, file(name).string()}, *format, {800, 800}, true, limit);
    } catch (const OpenError& e) {
      return e.what();
    }
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool held;
  };
  const auto size = [&](const char* name) { return std::uint64_t(fs::file_size(file(name))); };
  // Offset of "EXIF" in the file; in a still WebP the metadata follows the picture, so holding up
  // to there holds the whole picture.
  const auto picture = [&](const char* name) { return std::uint64_t(slurp(file(name)).find("EXIF")); };
  // Both WebP fixtures must carry that metadata, or find would return npos.
  ASSERT_LT(picture("c.webp"), size("c.webp"));
  ASSERT_LT(picture("d.webp"), size("d.webp"));
  // A limit of exactly the picture holds and one byte less fails; a GIF holds at its size less
  // one, its trailer, and fails one byte shorter; two-thirds of an animation is enough for its
  // first frame; long.gif holds within kMaxDecodedBytes though it is one byte longer.
  const Case cases[] = {
      {"c.webp", picture("c.webp"), true},        {"c.webp", picture("c.webp") - 1, false},
      {"d.webp", picture("d.webp"), true},        {"d.webp", picture("d.webp") - 1, false},
      {"b.gif", size("b.gif") - 1, true},         {"b.gif", size("b.gif") - 2, false},
      {"two.gif", size("two.gif") * 2 / 3, true}, {"two.webp", size("two.webp") * 2 / 3, true},
      {"long.gif", kMaxDecodedBytes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " within " + std::to_string(c.limit));
    const auto error = decode_within(c.name, c.limit);
    if (c.held) {
      EXPECT_EQ(error, std::nullopt) << *error;
    } else {
      ASSERT_TRUE(error.has_value());
      // The whole message is fixed: file name, then the limit in bytes.
      EXPECT_EQ(*error, file(c.name).string() + ": its first picture is over the limit of " + std::to_string(c.limit) +
                            " bytes read into memory");
    }
  }
  // The whole thumbnail of long.gif also works: its 1200 x 900 picture becomes 800 x 600.
  const Pixels p = thumb(file("long.gif"));
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.height, 600);
}

TEST_F(ThumbnailTest, JpegWithPaddingBeforeItsEndMarkerIsRead) {
  // Bytes between the last scan and the end marker: the decoder warns, but
  // every pixel is there.
  noise(file("padded-src.jpg"), 600, 400);
  const std::string jpeg = slurp(file("padded-src.jpg"));
  // The last two bytes, the end marker, are replaced by three zero bytes followed by the marker
  // again.
  spit(file("padded.jpg"), jpeg.substr(0, jpeg.size() - 2) + std::string(3, '\0') + "\xFF\xD9");
  const Pixels p = thumb(file("padded.jpg"));
  EXPECT_EQ(p.width, 800);
  // 600 x 400 scales by 4/3, giving 533.33 rows, rounded to 533.
  EXPECT_EQ(p.height, 533);
}

// A missing folder and an unknown extension must each give an error starting "Failed to save
// thumbnail: " with more text after it.
TEST_F(ThumbnailTest, SaveFailures) {
  const auto src = file("fine.png");
  draw(src, 10, 10, 3, solid({5, 5, 5}));
  for (const fs::path& out : {dir.path() / "no-such-folder" / "fine.png", dir.path() / "fine.unknown"}) {
    const auto error = make_thumbnail(src, out, nullptr);
    ASSERT_TRUE(error.has_value()) << out;
    EXPECT_EQ(error->rfind("Failed to save thumbnail: ", 0), 0u) << *error;
    EXPECT_GT(error->size(), std::string("Failed to save thumbnail: ").size());
  }
}

// Peak signal-to-noise ratio of two 8-bit pictures of equal size: 10 * log10(255^2 / MSE) over
// every byte.
double psnr(const Pixels& a, const Pixels& b) {
  EXPECT_EQ(a.data.size(), b.data.size());
  double sum = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    const double d = double(a.data[i]) - double(b.data[i]);
    sum += d * d;
  }
  const double mse = sum / a.data.size();
  // Identical pictures have an MSE of 0, where the log is undefined; they get 1e9 dB instead.
  return mse == 0 ? 1e9 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A 3200 x 2400 picture saved as JPEG and as WebP at quality 92 is thumbnailed with and without
// shrink_on_load; the two 800 x 600 results must be at least 40 dB PSNR apart from each other.
TEST_F(ThumbnailTest, ShrinkOnLoadStaysWithin40dBOfFullDecode) {
  // A photo-like picture: soft noise, gradients and hard-edged shapes, saved
  // by each format whose decoder reduces while it reads.
  VipsImage* shapes = vips_image_new_memory();
  {
    VipsImage *noise = nullptr, *soft = nullptr, *rgb = nullptr, *out = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, 3200, 2400, "sigma", 60.0, "mean", 128.0, nullptr), 0);
    ASSERT_EQ(vips_gaussblur(noise, &soft, 2.5, nullptr), 0);
    // The same grey values in all three bands.
    VipsImage* bands[3] = {soft, soft, soft};
    ASSERT_EQ(vips_bandjoin(bands, &rgb, 3, nullptr), 0);
    ASSERT_EQ(vips_cast(rgb, &out, VIPS_FORMAT_UCHAR, nullptr), 0);
    // Copies the pixels into shapes, an image held in memory, which the draw calls below change in
    // place.
    ASSERT_EQ(vips_image_write(out, shapes), 0);
    double white[] = {255, 255, 255}, dark[] = {10, 40, 90};
    // A white 900 x 500 rectangle at (300, 300) and a dark filled circle of radius 600 centred at
    // (2000, 1500) add hard edges to the soft noise.
    vips_draw_rect(shapes, white, 3, 300, 300, 900, 500, "fill", TRUE, nullptr);
    vips_draw_circle(shapes, dark, 3, 2000, 1500, 600, "fill", TRUE, nullptr);
    for (VipsImage* i : {noise, soft, rgb, out}) g_object_unref(i);
  }
  for (const char* name : {"big.jpg", "big.webp"}) {
    const auto src = file(name);
    // "[Q=92]" sets the saver's quality through the file name.
    ASSERT_EQ(vips_image_write_to_file(shapes, (src.string() + "[Q=92]").c_str(), nullptr), 0);
    // Both thumbnails go to the same two names, overwritten for each format.
    ASSERT_EQ(make_thumbnail(src, file("fast.png"), nullptr, {.shrink_on_load = true}), std::nullopt);
    ASSERT_EQ(make_thumbnail(src, file("full.png"), nullptr, {.shrink_on_load = false}), std::nullopt);
    const Pixels fast = load(file("fast.png"));
    const Pixels full = load(file("full.png"));
    ASSERT_EQ(fast.width, 800);
    ASSERT_EQ(fast.height, 600);
    const double db = psnr(fast, full);
    EXPECT_GE(db, 40.0) << name;
    // Records the measured value under "psnr_db_jpg" or "psnr_db_webp" in the test's report.
    RecordProperty(std::string("psnr_db_") + fs::path(name).extension().string().substr(1), std::to_string(db));
  }
  // shapes is released only after both formats are written.
  g_object_unref(shapes);
}

}  // namespace
}  // namespace trevallion::imaging
