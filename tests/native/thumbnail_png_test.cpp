// The thumbnail job's own PNG reader, against libvips' decoding of the same
// bytes: every layout and filter it takes, streams cut into chunks of any
// size, the files it leaves to libvips, and damaged image data.
#include "src/commands/gallery/thumbnail_png.h"

#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "fake_app.h"
#include "src/commands/gallery/thumbnail.h"
#include "src/commands/gallery/thumbnail_io.h"
#include "src/commands/gallery/thumbnail_raster.h"

namespace trevallion::gallery::imaging {
namespace {

namespace fs = std::filesystem;

// Same size, layout and samples; says where they first differ.
::testing::AssertionResult same(const std::optional<Raster>& a, const std::optional<Raster>& b) {
  // When both sides fail, the message names the first, and an absent decode never counts as a
  // match; so a file the reader leaves to libvips fails any test that compares it.
  if (!a || !b) return ::testing::AssertionFailure() << (a ? "the second" : "the first") << " did not decode";
  // Format is compared before the bytes, so an 8-bit decode against a 16-bit decode of the same
  // size fails here with both shapes printed.
  if (a->width != b->width || a->height != b->height || a->bands != b->bands || a->format != b->format)
    return ::testing::AssertionFailure() << a->width << "x" << a->height << "x" << a->bands << " format " << a->format
                                         << " against " << b->width << "x" << b->height << "x" << b->bands << " format "
                                         << b->format;
  // The four-iterator mismatch stops at the end of the shorter range, so a length difference shows
  // as an iterator short of its end, and the reported byte is the shorter length.
  const auto at = std::mismatch(a->data.begin(), a->data.end(), b->data.begin(), b->data.end());
  if (at.first != a->data.end() || at.second != b->data.end())
    return ::testing::AssertionFailure() << "the samples differ from byte " << (at.first - a->data.begin());
  return ::testing::AssertionSuccess();
}

// libvips' decoding, or nothing when it fails.
std::optional<Raster> by_libvips(const std::string& png) {
  start_library();
  VipsImage* image = nullptr;
  // With failing on errors, libvips rejects damaged data instead of giving partial pixels;
  // pngload_buffer takes a non-const pointer, hence the cast.
  if (vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) !=
      0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  // The shape is copied out before the image is released, since the release comes before the
  // memory is checked.
  Raster d{image->Xsize, image->Ysize, image->Bands, image->BandFmt, {}};
  g_object_unref(image);
  if (!memory) {
    vips_error_clear();
    return std::nullopt;
  }
  const auto* bytes = static_cast<const unsigned char*>(memory);
  d.data.assign(bytes, bytes + size);
  g_free(memory);
  return d;
}

// Ours; nullopt when the file is left to libvips.
std::optional<Raster> by_reader(const std::string& png) {
  auto rows = PngRows::open_bytes(png);
  if (!rows) return std::nullopt;
  Raster d{rows->width(), rows->height(), rows->bands(), rows->format(), {}};
  // Bytes per unfiltered row: width × bands × bytes per sample, e.g. width 37, four bands, 16 bits
  // gives 37 × 4 × 2 = 296.
  const std::size_t row_size = std::size_t(d.width) * d.bands * (d.format == VIPS_FORMAT_USHORT ? 2 : 1);
  // Rows are appended in the order the callback gets them, giving the same top-to-bottom layout
  // that write_to_memory gives.
  rows->read([&](const unsigned char* row) { d.data.insert(d.data.end(), row, row + row_size); });
  return d;
}

// Depends only on its arguments, so the same picture and the same PNG are rebuilt on every run;
// callers keep only the low 8 or 16 bits.
unsigned noise(int x, int y, int b) {
  unsigned v = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(b + 1) * 83492791u;
  v ^= v >> 13;
  return v * 0x9E3779B1u >> 8;
}

// A picture saved by libvips' own PNG writer.
std::string saved_by_libvips(int w, int h, int bands, bool wide, const char* options) {
  start_library();
  const int size = wide ? 2 : 1;
  std::vector<unsigned char> data(std::size_t(w) * h * bands * size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bands; ++b) {
        // Samples are interleaved: with w = 37, three bands, y = 1, x = 2, b = 1, i = (37 + 2) × 3
        // + 1 = 118, and the byte offset doubles to 236 when wide.
        const std::size_t i = (std::size_t(y) * w + x) * bands + b;
        // Noise, with stretches of the extremes so that filters wrap around.
        unsigned v = noise(x, y, b);
        // Where (x / 3 + y) % 5 is 0, runs of three columns alternate all ones and zero by column
        // and band, so sub, avg and paeth differences cross the top of the sample range.
        if ((x / 3 + y) % 5 == 0) v = (x + b) % 2 ? ~0u : 0u;
        if (wide) {
          // Truncation keeps the low 16 bits; memcpy stores them in host order, which is how an
          // image from memory holds them, and the PNG writer writes them big-endian.
          const auto s = std::uint16_t(v);
          std::memcpy(data.data() + i * 2, &s, 2);
        } else {
          data[i] = static_cast<unsigned char>(v);
        }
      }
  VipsImage* plain =
      vips_image_new_from_memory(data.data(), data.size(), w, h, bands, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  VipsImage* typed = nullptr;
  // One or two bands save as grey, with alpha for two; three or four as RGB, with alpha for four;
  // the 16-bit interpretations keep wide samples at 16 bits.
  const auto type = bands <= 2 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                               : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  EXPECT_EQ(vips_copy(plain, &typed, "interpretation", type, nullptr), 0);
  void* buffer = nullptr;
  std::size_t length = 0;
  // The options string is appended to the suffix, e.g. ".png[filter=paeth]"; the "all" option lets
  // the writer choose per row.
  EXPECT_EQ(vips_image_write_to_buffer(typed, (std::string(".png") + options).c_str(), &buffer, &length, nullptr), 0)
      << vips_error_buffer();
  g_object_unref(typed);
  g_object_unref(plain);
  std::string png(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return png;
}

// A PNG put together chunk by chunk, for layouts and damage no writer makes.
struct Png {
  std::uint32_t width = 5;
  std::uint32_t height = 4;
  int depth = 8;
  // PNG colour types: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA.
  int colour = 2;
  int interlace = 0;
  std::string before = "";  // chunks between the header and the image data
  int level = 6;
  std::size_t chunk = 0;   // bytes of compressed data per chunk; 0: one chunk
  std::string after = "";  // chunks after the image data
  bool end = true;

  // Builds length, type, data and CRC, the length big-endian; the CRC covers type and data only,
  // so an empty IEND is 12 bytes.
  static std::string chunk_of(const std::string& type, const std::string& data) {
    std::string c;
    const auto put = [&](std::uint32_t v) {
      for (int i = 3; i >= 0; --i) c += char((v >> (8 * i)) & 0xFF);
    };
    put(std::uint32_t(data.size()));
    c += type + data;
    const std::string body = type + data;
    put(std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return c;
  }

  std::size_t stride() const {
    const int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // One filter byte plus the samples; the default 5-wide 8-bit RGB gives 5 × 3 × 1 + 1 = 16.
    return std::size_t(width) * channels * std::max(1, depth / 8) + 1;
  }

  // Rows of arbitrary bytes, each behind a filter type from 0 to 4 in turn.
  std::string filtered_rows(std::uint32_t rows) const {
    std::string raw;
    for (std::uint32_t y = 0; y < rows; ++y) {
      // The filter byte cycles 0 to 4, so the default four rows use filters 0 to 3.
      raw += char(y % 5);
      // Noise depends only on position and row, so rows already built stay the same when more are
      // asked for.
      for (std::size_t i = 1; i < stride(); ++i) raw += char(noise(int(i), int(y), 7));
    }
    return raw;
  }

  std::string deflated(const std::string& raw) const {
    // compressBound is the most compress2 can write; the buffer is cut to the written size
    // afterwards.
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        uLong(raw.size()), level),
              Z_OK);
    z.resize(size);
    return z;
  }

  std::string file(const std::string& z) const {
    std::string ihdr;
    for (std::uint32_t v : {width, height})
      for (int i = 3; i >= 0; --i) ihdr += char((v >> (8 * i)) & 0xFF);
    // Bit depth, colour type, compression and filter methods 0, then interlace.
    ihdr += {char(depth), char(colour), 0, 0, char(interlace)};
    // The signature and the 25-byte IHDR chunk make 33 bytes, the offset the damage tests count
    // from.
    std::string png = "\x89PNG\r\n\x1a\n" + chunk_of("IHDR", ihdr) + before;
    // With no chunk size the whole stream goes in one IDAT; an empty stream writes no IDAT at all.
    const std::size_t step = chunk ? chunk : std::max<std::size_t>(1, z.size());
    for (std::size_t at = 0; at < z.size(); at += step) png += chunk_of("IDAT", z.substr(at, step));
    png += after;
    if (end) png += chunk_of("IEND", "");
    return png;
  }

  std::string file() const { return file(deflated(filtered_rows(height))); }
};

// 4 band counts × 2 depths × 6 filters × 3 widths make 144 files; widths 1 and 2 give filters no
// or one left neighbour.
TEST(PngReader, EveryLayoutAndFilterDecodesAsLibvipsDoes) {
  const char* filters[] = {"none", "sub", "up", "avg", "paeth", "all"};
  for (int bands = 1; bands <= 4; ++bands)
    for (bool wide : {false, true})
      for (const char* filter : filters)
        for (int width : {1, 2, 37}) {
          const std::string options = std::string("[filter=") + filter + "]";
          const std::string png = saved_by_libvips(width, 9, bands, wide, options.c_str());
          SCOPED_TRACE(std::to_string(bands) + " bands, " + (wide ? "16" : "8") + " bits, " + filter + ", width " +
                       std::to_string(width));
          EXPECT_TRUE(same(by_reader(png), by_libvips(png)));
        }
}

TEST(PngReader, StreamsCutAnywhereDecodeAsLibvipsDoes) {
  struct Case {
    const char* name;
    Png png;
  };
  // The length is given so the NUL between keyword and text stays in the string.
  const std::string text = Png::chunk_of("tEXt", std::string("Comment\0hello", 13));
  const std::string gamma = Png::chunk_of("gAMA", std::string("\0\0\x27\x10", 4));  // 0.1
  std::string bad_crc = gamma;
  // Flipping the CRC's last bit damages an ancillary chunk; the case expects both decoders to go
  // on and agree.
  bad_crc.back() ^= 1;
  const Case cases[] = {
      {"one chunk", {}},
      {"chunks of one byte", {.chunk = 1}},
      {"chunks of seven bytes", {.chunk = 7}},
      {"stored blocks", {.level = 0, .chunk = 100}},
      {"16-bit RGBA, best compression", {.depth = 16, .colour = 6, .level = 9}},
      {"grey", {.width = 300, .height = 3, .colour = 0, .chunk = 1000}},
      {"16-bit grey and alpha", {.width = 1, .height = 40, .depth = 16, .colour = 4, .chunk = 3}},
      {"ancillary chunks, one damaged", {.before = text + bad_crc}},
      {"gamma and significant bits", {.before = gamma + Png::chunk_of("sBIT", "\5\5\5")}},
      {"chunks after the data", {.after = text}},
      {"no end chunk", {.end = false}},
      {"larger than the buffers", {.width = 3000, .height = 200, .depth = 16, .colour = 6, .level = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.png.file();
    EXPECT_TRUE(same(by_reader(file), by_libvips(file)));
  }
}

TEST(PngReader, DataBeyondTheLastRowIsIgnored) {
  Png png;
  // Three rows past the height are compressed in too; the first four match the plain file's, so
  // the reader must stop at the height.
  const std::string file = png.file(png.deflated(png.filtered_rows(png.height + 3)));
  EXPECT_TRUE(same(by_reader(file), by_reader(png.file())));
}

TEST(PngReader, OtherLayoutsAreLeftToLibvips) {
  std::string bad_header = Png{}.file();
  // 8 bytes of signature, 4 of length, 4 of type and 13 of header data put the CRC at byte 29.
  bad_header[29] ^= 1;  // the header's CRC
  const std::string trns = Png::chunk_of("tRNS", std::string("\0\1\0\2\0\3", 6));
  const std::string plte = Png::chunk_of("PLTE", std::string(6, '\x10'));
  const std::string file = Png{}.file();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"interlaced", Png{.interlace = 1}.file()},
      {"palette", Png{.colour = 3, .before = plte}.file()},
      {"transparency", Png{.before = trns}.file()},
      {"4-bit grey", Png{.depth = 4, .colour = 0}.file()},
      {"palette in grey", Png{.colour = 0, .before = plte}.file()},
      {"unknown critical chunk", Png{.before = Png::chunk_of("ABCD", "x")}.file()},
      {"damaged header", bad_header},
      {"no signature", file.substr(8)},
      {"cut before the data", file.substr(0, 40)},
      {"wider than libpng takes", Png{.width = 1000001, .height = 1, .colour = 0}.file()},
  };
  // Each is refused by returning null, not by throwing, which hands the file to libvips.
  for (const auto& c : cases) EXPECT_EQ(PngRows::open_bytes(c.bytes), nullptr) << c.name;

  // Through the job, libvips decodes those it can.
  trevallion::testing::TempDir dir;
  for (const auto& png : {saved_by_libvips(40, 30, 3, true, "[interlace]"),
                          saved_by_libvips(40, 30, 3, false, "[palette]"), Png{.before = trns}.file()}) {
    const fs::path source = dir.path() / "in.png";
    std::ofstream(source, std::ios::binary) << png;
    // No error text: the job decoded through libvips a file the reader refused.
    EXPECT_EQ(make_thumbnail(source, dir.path() / "out.png", nullptr), std::nullopt);
  }
}

TEST(PngReader, DamagedImageDataFailsWithItsReason) {
  Png png;
  const std::string z = png.deflated(png.filtered_rows(png.height));
  std::string bad_data_crc = png.file(z);
  // IEND is the last 12 bytes, so the byte before it is the last of the IDAT's CRC.
  bad_data_crc[bad_data_crc.size() - 12 - 1] ^= 1;  // last byte of the data chunk's CRC
  std::string bad_filter_rows = png.filtered_rows(png.height);
  // Each row is stride bytes, so 2 × stride is row 2's filter byte; 5 is past the types 0 to 4,
  // and the reason names row 2.
  bad_filter_rows[2 * png.stride()] = 5;
  // Rows complete halfway through a stream of several megabytes: the last
  // chunk is read long after the last row came.
  Png big{.width = 3000, .height = 200, .depth = 16, .colour = 6, .level = 0, .chunk = 1 << 20};
  // Stored data of 400 rows of 24001 bytes, about 9.6 MB, in 1 MiB chunks: the rows needed end
  // about halfway, and the damaged CRC is in the last chunk.
  std::string bad_trailer = big.file(big.deflated(big.filtered_rows(2 * big.height)));
  bad_trailer[bad_trailer.size() - 12 - 1] ^= 1;
  std::string bad_zlib_header = z;
  // The second byte of a zlib stream carries its header check, so zlib reports an incorrect header
  // check.
  bad_zlib_header[1] ^= 1;

  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"cut within the data", png.file(z).substr(0, 33 + 8 + z.size() / 2), "the PNG file ends within its image data"},
      {"CRC of the data", bad_data_crc, "the PNG image data is damaged: CRC error"},
      {"CRC of the chunk after the last row", bad_trailer, "the PNG image data is damaged: CRC error"},
      {"zlib header", png.file(bad_zlib_header), "the PNG image data is damaged: incorrect header check"},
      {"too few rows", png.file(png.deflated(png.filtered_rows(png.height - 1))),
       "the PNG image data ends before its last row"},
      {"too few rows, then other chunks",
       Png{.after = Png::chunk_of("tEXt", "a")}.file(png.deflated(png.filtered_rows(1))),
       "the PNG image data ends before its last row"},
      {"filter type", png.file(png.deflated(bad_filter_rows)), "the PNG image data is damaged: filter type 5 in row 2"},
  };
  trevallion::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = PngRows::open_bytes(c.bytes);
    // open_bytes accepts every one of these files; the damage is met only during read.
    ASSERT_NE(rows, nullptr);
    try {
      rows->read([](const unsigned char*) {});
      ADD_FAILURE() << "read";
    } catch (const OpenError& e) {
      EXPECT_STREQ(e.what(), c.reason);
    }
    const fs::path source = dir.path() / "in.png";
    const fs::path out = dir.path() / "out.png";
    std::ofstream(source, std::ios::binary) << c.bytes;
    // The job prefixes the reader's reason and leaves no output file.
    EXPECT_EQ(make_thumbnail(source, out, nullptr), std::string("Failed to open image: ") + c.reason);
    EXPECT_FALSE(fs::exists(out));
  }
}

// The reader's threads wait on each other through a few buffers: a caller
// that stops early must not leave them waiting.
TEST(PngReader, ACallerThatStopsEndsTheThreads) {
  const std::string file = Png{.width = 2000, .height = 600, .depth = 16, .colour = 6, .level = 1}.file();
  // Stops at the first row, an early row and the last of rows 0 to 599.
  for (int stop_at : {0, 3, 599}) {
    auto rows = PngRows::open_bytes(file);
    ASSERT_NE(rows, nullptr);
    int seen = 0;
    EXPECT_THROW(rows->read([&](const unsigned char*) {
      if (seen++ == stop_at) throw std::runtime_error("enough");
    }),
                 std::runtime_error);
    // The count shows the callback is not called again once it throws.
    EXPECT_EQ(seen, stop_at + 1);
  }
}

TEST(PngReader, PicturesOverThePixelLimitAreRefusedBeforeDecoding) {
  // The data is one byte; 20000 × 20000 × 4 = 1.6 billion bytes is over the limit, so the refusal
  // comes from the header alone and open_bytes throws instead of returning null.
  const std::string file = Png{.width = 20000, .height = 20000, .colour = 6}.file(std::string("x"));
  try {
    PngRows::open_bytes(file);
    ADD_FAILURE() << "opened";
  } catch (const OpenError& e) {
    EXPECT_STREQ(e.what(), "the image is 20000 x 20000 with 4 bytes per pixel, over the limit of 536870912 bytes");
  }
}

TEST(PixelLimit, HoldsAtItsBoundAndWhereTheProductWouldOverflow) {
  // With 4 bytes per pixel, a width of quarter comes to exactly the limit and is allowed, while
  // quarter + 1 is over: the bound is inclusive.
  const std::uint64_t quarter = kMaxDecodedBytes / 4;
  struct Case {
    std::uint64_t width, height, pel;
    bool over;
  };
  const Case cases[] = {
      {quarter, 1, 4, false},
      {quarter + 1, 1, 4, true},
      {1, quarter, 4, false},
      {0xFFFFFFFFull, 0xFFFFFFFFull, 8, true},  // 2^67: wraps around in 64 bits
      {std::uint64_t(1) << 32, std::uint64_t(1) << 32, 1, true},
  };
  for (const auto& c : cases) {
    bool threw = false;
    try {
      check_pixel_limit(c.width, c.height, c.pel);
    } catch (const OpenError&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.over) << c.width << " x " << c.height << " x " << c.pel;
  }
}

}  // namespace
}  // namespace trevallion::gallery::imaging
