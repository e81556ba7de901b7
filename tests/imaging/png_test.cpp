// PNG decoding: every layout against libvips' decoding of the same bytes,
// damaged files, the chunk walk and the pixel limit. Fixtures are put together
// at test time.
#include "src/imaging/decode_png.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <vips/vips.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/exact_read.h"
#include "base/unique_fd.h"
#include "src/imaging/errors.h"
#include "src/imaging/format.h"
#include "src/imaging/raster.h"
#include "src/imaging/thumbnail.h"
#include "support.h"

namespace trevallion::imaging {
namespace {

namespace fs = std::filesystem;

// Same size, layout and samples; says where they first differ.
::testing::AssertionResult same(const std::optional<Raster>& a, const std::optional<Raster>& b) {
  // The decoder's raster is passed first in every call here, so "the first" names the decoder.
  if (!a || !b) return ::testing::AssertionFailure() << (a ? "the second" : "the first") << " did not decode";
  if (a->width != b->width || a->height != b->height || a->bands != b->bands || a->format != b->format)
    return ::testing::AssertionFailure() << a->width << "x" << a->height << "x" << a->bands << " format " << a->format
                                         << " against " << b->width << "x" << b->height << "x" << b->bands << " format "
                                         << b->format;
  // The four-iterator mismatch stops at the shorter end, so buffers of different lengths fail too;
  // when one is a prefix of the other, the byte reported is the shorter length.
  const auto at = std::mismatch(a->data.begin(), a->data.end(), b->data.begin(), b->data.end());
  if (at.first != a->data.end() || at.second != b->data.end())
    return ::testing::AssertionFailure() << "the samples differ from byte " << (at.first - a->data.begin());
  return ::testing::AssertionSuccess();
}

// libvips' decoding, or nothing when it fails.
std::optional<Raster> by_libvips(const std::string& png) {
  VipsImage* image = nullptr;
  // With fail_on set to error, libvips fails on decoding errors; its error buffer is cleared so
  // this failure's text does not reach a later one.
  if (vips_pngload_buffer(const_cast<char*>(png.data()), png.size(), &image, "fail_on", VIPS_FAIL_ON_ERROR, nullptr) !=
      0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  // The sizes are read before the unref below releases the image.
  Raster d{image->Xsize, image->Ysize, image->Bands, image->BandFmt, {}};
  g_object_unref(image);
  // A null buffer is a failure while the pixels were read, cleared as above.
  if (!memory) {
    vips_error_clear();
    return std::nullopt;
  }
  const auto* bytes = static_cast<const unsigned char*>(memory);
  d.data.assign(bytes, bytes + size);
  g_free(memory);
  return d;
}

Raster by_decoder(const std::string& png) {
  auto rows = PngRows::open_bytes(png);
  Raster d{rows->width(), rows->height(), rows->bands(), rows->format(), {}};
  // Samples of 16 bits take two bytes each; every callback appends one row, so data ends at height
  // × row_size bytes.
  const std::size_t row_size = std::size_t(d.width) * d.bands * (d.format == VIPS_FORMAT_USHORT ? 2 : 1);
  rows->read([&](const unsigned char* row) { d.data.insert(d.data.end(), row, row + row_size); });
  return d;
}

std::optional<Raster> decoded(const std::string& png) {
  try {
    // A refusal becomes a test failure naming its reason, and nothing, so same() reports that the
    // first did not decode.
    return by_decoder(png);
  } catch (const OpenError& e) {
    ADD_FAILURE() << e.what();
    return std::nullopt;
  }
}

// Depends only on position and band, so every fixture is the same on every run.
unsigned noise(int x, int y, int b) {
  unsigned v = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(b + 1) * 83492791u;
  v ^= v >> 13;
  return v * 0x9E3779B1u >> 8;
}

// A picture saved by libvips' own PNG writer.
std::string saved_by_libvips(int w, int h, int bands, bool wide, const char* options) {
  const int size = wide ? 2 : 1;
  std::vector<unsigned char> data(std::size_t(w) * h * bands * size);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < bands; ++b) {
        const std::size_t i = (std::size_t(y) * w + x) * bands + b;
        // Noise, with stretches of the extremes so that filters wrap around.
        unsigned v = noise(x, y, b);
        // Runs of three pixels along x, shifting with y, hold only 0 or the largest sample,
        // alternating with x + b: at y = 0, x from 0 to 2 is picked, and band 0 gives 0 at x = 0
        // and the maximum at x = 1.
        if ((x / 3 + y) % 5 == 0) v = (x + b) % 2 ? ~0u : 0u;
        // Wide samples are the low 16 bits of v, stored in the machine's byte order.
        if (wide) {
          const auto s = std::uint16_t(v);
          std::memcpy(data.data() + i * 2, &s, 2);
        } else {
          data[i] = static_cast<unsigned char>(v);
        }
      }
  // data stays alive until both images are released below.
  VipsImage* plain =
      vips_image_new_from_memory(data.data(), data.size(), w, h, bands, wide ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
  VipsImage* typed = nullptr;
  // The interpretation makes the writer treat one or two bands as grey and three or four as
  // colour, at 16 bits when wide.
  const auto type = bands <= 2 ? (wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                               : (wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  EXPECT_EQ(vips_copy(plain, &typed, "interpretation", type, nullptr), 0);
  void* buffer = nullptr;
  std::size_t length = 0;
  // Options such as "[filter=paeth]" follow the suffix, which picks the PNG saver and passes them
  // to it.
  EXPECT_EQ(vips_image_write_to_buffer(typed, (std::string(".png") + options).c_str(), &buffer, &length, nullptr), 0)
      << vips_error_buffer();
  g_object_unref(typed);
  g_object_unref(plain);
  std::string png(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return png;
}

// PNG stores lengths, sizes and CRCs most significant byte first: 5 gives "\0\0\0\5".
std::string be32(std::uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// A PNG put together chunk by chunk, for layouts and damage no writer makes.
struct Png {
  std::uint32_t width = 5;
  std::uint32_t height = 4;
  int depth = 8;
  int colour = 2;
  int interlace = 0;
  std::string before = "";  // chunks between the header and the image data
  int level = 6;
  std::size_t chunk = 0;   // bytes of compressed data per chunk; 0: one chunk
  std::string after = "";  // chunks after the image data
  bool end = true;
  bool plain = false;  // rows of 0x00 and 0xFF bytes without filters, so that tRNS values occur

  static std::string chunk_of(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    // The CRC covers the type and the data but not the length field.
    return be32(std::uint32_t(data.size())) + body +
           be32(std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  }

  // PNG colour types 0, 2, 4 and 6 carry 1, 3, 2 and 4 samples; a palette index (type 3) and any
  // other type count as one.
  int channels() const { return colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }
  // Bytes of one row of `w` pixels, after its filter byte.
  std::size_t row_bytes(std::uint32_t w) const { return (std::size_t(w) * channels() * depth + 7) / 8; }
  // The default 5-pixel RGB picture has rows of 15 bytes, 16 with the filter byte.
  std::size_t stride() const { return row_bytes(width) + 1; }

  // Rows of arbitrary bytes, each behind a filter type from 0 to 4 in turn.
  std::string rows(std::uint32_t w, std::uint32_t h, int seed) const {
    std::string raw;
    for (std::uint32_t y = 0; y < h; ++y) {
      // The bytes are not filtered from any picture: any bytes behind a valid filter type are a
      // valid stream, so decoded samples look arbitrary but both decoders must agree on them.
      raw += plain ? char(0) : char(y % 5);
      for (std::size_t i = 0; i < row_bytes(w); ++i) {
        const unsigned v = noise(int(i), int(y), seed);
        // In plain mode each byte is all zeros or all ones, so every packed sample at any depth is
        // 0 or its maximum, the values the tRNS chunks of the layout test name.
        raw += plain ? char(v & 0x100 ? 0xFF : 0) : char(v);
      }
    }
    return raw;
  }
  // The seven passes of an interlaced picture, or the rows of a plain one.
  std::string filtered_rows(std::uint32_t h) const {
    // Seed 7 keeps a plain picture's rows apart from the passes' seeds 0 to 6.
    if (!interlace) return rows(width, h, 7);
    // Each pass as {first column, first row, column step, row step}.
    static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string raw;
    for (int p = 0; p < 7; ++p) {
      const auto [x0, y0, dx, dy] = pass[p];
      // A ceiling division: with width 5, the second pass (x0 = 4, dx = 8) has (5 − 4 + 7) / 8 = 1
      // column; with height 4, a pass starting at row 4 has none.
      const std::uint32_t pw = width > std::uint32_t(x0) ? (width - x0 + dx - 1) / dx : 0;
      const std::uint32_t ph = h > std::uint32_t(y0) ? (h - y0 + dy - 1) / dy : 0;
      // An empty pass adds nothing, not even filter bytes.
      if (pw && ph) raw += rows(pw, ph, p);
    }
    return raw;
  }

  std::string deflated(const std::string& raw) const {
    // compressBound gives room for the worst case; the string is shrunk to the size compress2
    // reports.
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                        uLong(raw.size()), level),
              Z_OK);
    z.resize(size);
    return z;
  }

  std::string file(const std::string& z) const {
    std::string ihdr = be32(width) + be32(height);
    // Compression and filter method 0; with width and height the header's data is 13 bytes.
    ihdr += {char(depth), char(colour), 0, 0, char(interlace)};
    std::string png = "\x89PNG\r\n\x1a\n" + chunk_of("IHDR", ihdr) + before;
    // chunk 0 puts the whole stream in one IDAT; otherwise 75 bytes in chunks of 7 give ten of 7
    // and one of 5.
    const std::size_t step = chunk ? chunk : std::max<std::size_t>(1, z.size());
    for (std::size_t at = 0; at < z.size(); at += step) png += chunk_of("IDAT", z.substr(at, step));
    png += after;
    if (end) png += chunk_of("IEND", "");
    return png;
  }

  // Tests that damage one stage build the stream from these pieces themselves.
  std::string file() const { return file(deflated(filtered_rows(height))); }
};

// A palette of every entry the depth allows, so that any index is valid.
std::string palette(int depth) {
  // 1 << depth entries of three bytes: depth 2 gives 4 entries, 12 bytes.
  std::string p;
  for (int i = 0; i < (1 << depth); ++i) p += {char(i * 37), char(255 - i), char(i * 11)};
  return Png::chunk_of("PLTE", p);
}

TEST(PngDecoder, EveryLayoutDecodesAsLibvipsDoes) {
  struct Layout {
    const char* name;
    int colour;
    std::vector<int> depths;
  };
  const Layout layouts[] = {{"grey", 0, {1, 2, 4, 8, 16}},
                            {"RGB", 2, {8, 16}},
                            {"palette", 3, {1, 2, 4, 8}},
                            {"grey and alpha", 4, {8, 16}},
                            {"RGBA", 6, {8, 16}}};
  for (const auto& layout : layouts)
    for (int depth : layout.depths)
      for (int interlace : {0, 1})
        for (bool trns : {false, true}) {
          if (trns && (layout.colour == 4 || layout.colour == 6)) continue;  // they have alpha already
          // At 37 × 19, rows of 1 to 4 bits end partway through a byte and the interlace passes
          // differ in size.
          Png png{.width = 37, .height = 19, .depth = depth, .colour = layout.colour, .interlace = interlace};
          if (layout.colour == 3) png.before = palette(depth);
          if (trns) {
            png.plain = true;
            const std::string top(2, '\xFF');
            // Grey takes the low two bytes of its largest sample (depth 4 gives "\0\x0F"); RGB
            // gives three 16-bit fields of 0xFF, or 0xFFFF at 16 bits; a palette gives alphas 0,
            // 128 and 255 to its first three entries.
            const std::string value =
                layout.colour == 0   ? be32((1u << depth) - 1).substr(2)
                : layout.colour == 2 ? std::string(depth == 16 ? "\xFF\xFF\xFF\xFF\xFF\xFF" : "\0\xFF\0\xFF\0\xFF", 6)
                                     : std::string("\x00\x80\xFF", 3);
            png.before += Png::chunk_of("tRNS", value);
          }
          SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(depth) + " bits" +
                       (interlace ? ", interlaced" : "") + (trns ? ", tRNS" : ""));
          const std::string file = png.file();
          EXPECT_TRUE(same(decoded(file), by_libvips(file)));
        }
}

TEST(PngDecoder, EveryFilterOfLibvipsWriterDecodesAsLibvipsDoes) {
  const char* filters[] = {"none", "sub", "up", "avg", "paeth", "all"};
  for (int bands = 1; bands <= 4; ++bands)
    for (bool wide : {false, true})
      for (const char* filter : filters)
        for (int width : {1, 2, 37}) {
          const std::string options = std::string("[filter=") + filter + "]";
          const std::string png = saved_by_libvips(width, 9, bands, wide, options.c_str());
          SCOPED_TRACE(std::to_string(bands) + " bands, " + (wide ? "16" : "8") + " bits, " + filter + ", width " +
                       std::to_string(width));
          EXPECT_TRUE(same(decoded(png), by_libvips(png)));
        }
}

TEST(PngDecoder, ChunkLayoutsDecodeAsLibvipsDoes) {
  struct Case {
    const char* name;
    Png png;
  };
  // The size is given because the literal holds a NUL between keyword and text.
  const std::string text = Png::chunk_of("tEXt", std::string("Comment\0hello", 13));
  const std::string gamma = Png::chunk_of("gAMA", std::string("\0\0\x27\x10", 4));  // 0.1
  std::string bad_crc = gamma;
  // The damaged chunk is ancillary: the case expects the same answer as libvips, not a failure.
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
      {"larger than the queue", {.width = 3000, .height = 200, .depth = 16, .colour = 6, .level = 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.png.file();
    EXPECT_TRUE(same(decoded(file), by_libvips(file)));
  }
}

TEST(PngDecoder, DamagedFilesFailWithTheirReasonAndWriteNothing) {
  Png png;
  // The stages are built apart so that each can be damaged on its own.
  const std::string z = png.deflated(png.filtered_rows(png.height));
  std::string bad_data_crc = png.file(z);
  bad_data_crc[bad_data_crc.size() - 12 - 1] ^= 1;  // last byte of the data chunk's CRC
  std::string bad_filter_rows = png.filtered_rows(png.height);
  // Offset 2 × stride is the third row's filter byte; 5 lies outside types 0 to 4.
  bad_filter_rows[2 * png.stride()] = 5;
  // Rows complete halfway through a stream of several megabytes: the last
  // chunk is read long after the last row came.
  Png big{.width = 3000, .height = 200, .depth = 16, .colour = 6, .level = 0, .chunk = 1 << 20};
  // Twice the rows, at level 0 in 1 MiB chunks, leave a long stream after the last needed row; the
  // flipped byte is the last IDAT's CRC, just before the 12 bytes of IEND.
  std::string bad_trailer = big.file(big.deflated(big.filtered_rows(2 * big.height)));
  bad_trailer[bad_trailer.size() - 12 - 1] ^= 1;
  std::string bad_zlib_header = z;
  // The zlib header's two bytes must form a multiple of 31; flipping one bit of the second changes
  // it by at most 128, never a multiple of 31.
  bad_zlib_header[1] ^= 1;
  std::string bad_header = png.file(z);
  // 29 is 8 signature bytes, 4 of length, 4 of type and 13 of data: the first byte of the header's
  // CRC.
  bad_header[29] ^= 1;  // the header's CRC
  const std::string whole = png.file(z);
  // 33 is the end of the header chunk; the inserted chunk claims 2^31 − 1 bytes with far fewer
  // left in the file.
  const std::string oversized = png.file(z).insert(33, be32(0x7FFFFFFF) + "tEXt" + std::string(2000, 'x'));

  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // 33 + 8 is where the IDAT data starts, so "cut within the data" keeps half the stream while the
  // length still claims all of it; "cut at a chunk's end" drops exactly IEND's 12 bytes.
  const Case cases[] = {
      {"no signature", whole.substr(8), "the PNG file is damaged: invalid signature"},
      {"damaged header", bad_header, "the PNG file is damaged: invalid chunk checksum"},
      {"cut within the data", whole.substr(0, 33 + 8 + z.size() / 2),
       "the PNG file is damaged: the `IDAT` chunk declares 75 bytes, past the end of the file"},
      {"cut at a chunk's end", whole.substr(0, whole.size() - 12), "the PNG file is damaged: it ends early"},
      {"cut within the end chunk's CRC", whole.substr(0, whole.size() - 2),
       "the PNG file is damaged: the `IEND` chunk declares 0 bytes, past the end of the file"},
      {"a text chunk longer than the file", oversized,
       "the PNG file is damaged: the `tEXt` chunk declares 2147483647 bytes, past the end of the file"},
      {"CRC of the data", bad_data_crc, "the PNG file is damaged: invalid chunk checksum"},
      {"CRC of the chunk after the last row", bad_trailer, "the PNG file is damaged: invalid chunk checksum"},
      {"zlib header", png.file(bad_zlib_header), "the PNG file is damaged: IDAT stream error"},
      {"too few rows", png.file(png.deflated(png.filtered_rows(png.height - 1))),
       "the PNG file is damaged: IDAT stream too short"},
      {"filter type", png.file(png.deflated(bad_filter_rows)), "the PNG file is damaged: invalid scanline filter"},
      {"palette without its chunk", Png{.colour = 3}.file(), "the PNG file is damaged: missing PLTE for indexed image"},
      {"unknown critical chunk", Png{.before = Png::chunk_of("ABCD", "x")}.file(),
       "the PNG file is damaged: unknown critical chunk"},
      {"bit depth", Png{.depth = 3}.file(), "the PNG file is damaged: invalid bit depth"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir.path() / "in.png";
    const fs::path out = dir.path() / "out.png";
    testing::spit(source, c.bytes);
    const auto error = make_thumbnail(source, out, nullptr);
    ASSERT_TRUE(error.has_value());
    // The whole text must match, prefix and library reason, not just contain them.
    EXPECT_EQ(*error, std::string("Failed to open image: ") + c.reason);
    EXPECT_FALSE(fs::exists(out));
  }
}

// The decoding thread waits on the caller through a few blocks of rows: a
// caller that stops early must not leave it waiting.
TEST(PngDecoder, ACallerThatStopsEndsTheThread) {
  // Rows of 2000 × 4 samples of two bytes; 599 is the last of 600 rows.
  const std::string file = Png{.width = 2000, .height = 600, .depth = 16, .colour = 6, .level = 1}.file();
  for (int stop_at : {0, 3, 599}) {
    auto rows = PngRows::open_bytes(file);
    int seen = 0;
    EXPECT_THROW(rows->read([&](const unsigned char*) {
      if (seen++ == stop_at) throw std::runtime_error("enough");
    }),
                 std::runtime_error);
    // One more than stop_at shows no row was delivered after the throw.
    EXPECT_EQ(seen, stop_at + 1);
  }
}

// How the seam below answers: reads of at most `most` bytes; from `cut` on,
// nothing (the file cut by another program) or the error `error`.
struct Seam {
  // The defaults cut nothing, fail nothing and cap no read.
  std::uint64_t cut = UINT64_MAX;
  int error = 0;
  std::size_t most = SIZE_MAX;
};
// Global because seam_read is handed over as a plain function, which cannot capture; tests set it
// between calls.
Seam seam;

ssize_t seam_read(int fd, void* to, std::size_t length, off_t at) {
  // At or past the cut a read answers end of file, or −1 with errno set when an error is chosen.
  if (std::uint64_t(at) >= seam.cut) {
    if (seam.error) errno = seam.error;
    return seam.error ? -1 : 0;
  }
  // A read crossing the cut comes back short: with cut 4096, a read of 8192 at 0 returns at most
  // 4096 bytes.
  length = std::size_t(std::min<std::uint64_t>({length, seam.most, seam.cut - std::uint64_t(at)}));
  return ::pread(fd, to, length, at);
}

// A file is read through the layer: at the size it had when opened, whatever
// pieces a read answers, and a file cut during its read fails with the
// layer's own text, never as damaged data.
TEST(PngDecoder, AFileIsReadExactlyAtTheSizeItHadWhenOpened) {
  // Several of the reader's 1 MiB pieces; the header comes with the first.
  const std::string bytes = Png{.width = 3000, .height = 200, .depth = 16, .colour = 6, .level = 0}.file();
  // 1.5 MiB, within the reader's second 1 MiB piece.
  constexpr std::uint64_t kCut = 3 << 19;
  // At least a full piece remains after the cut, so the cut comes while reading is unfinished.
  ASSERT_GT(bytes.size(), kCut + (1 << 20));
  testing::TempDir dir;
  const fs::path path = dir.path() / "shrinks.png";
  testing::spit(path, bytes);
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // size is fixed at the size when opened, and seam_read replaces pread.
  const base::Source source{.fd = fd.get(), .size = bytes.size(), .name = path.string(), .read = seam_read};

  struct Case {
    const char* name;
    Seam before;         // while the header is read
    Seam after;          // while the rows are
    std::string reason;  // none: the rows as from memory
  };
  const auto ended_after = [&](std::uint64_t n) {
    return path.string() + " ended after " + std::to_string(n) + " of the " + std::to_string(bytes.size()) +
           " bytes it had when opened";
  };
  const Case cases[] = {
      {"reads of at most 4096 bytes", {.most = 4096}, {.most = 4096}, ""},
      // The chunk walk skips to the end chunk's head first: the count is of
      // the bytes read in order.
      {"cut before its header is read", {.cut = 4096}, {.cut = 4096}, ended_after(4096)},
      {"cut after its header", {}, {.cut = kCut}, ended_after(kCut)},
      {"a read that fails after its header", {}, {.cut = kCut, .error = EIO}, "Input/output error"},
  };
  const Raster expected = by_decoder(bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The seam set before open governs the header's reads; the one set next governs the rows'.
      seam = c.before;
      auto rows = PngRows::open(source);
      seam = c.after;
      Raster d{rows->width(), rows->height(), rows->bands(), rows->format(), {}};
      // Two bytes per sample: every picture here is 16-bit.
      const std::size_t row_size = std::size_t(d.width) * d.bands * 2;
      rows->read([&](const unsigned char* row) { d.data.insert(d.data.end(), row, row + row_size); });
      // Only cases that expect no error may reach this line.
      EXPECT_EQ(c.reason, "");
      EXPECT_TRUE(same(d, expected));
    } catch (const OpenError& e) {
      // A case that expects success but throws fails here, its text compared with the empty
      // reason.
      EXPECT_EQ(e.what(), c.reason);
    }
  }
  // Reset so later tests read without cuts or caps.
  seam = {};
}

// A picture over the limit is refused from its header, for each sample size:
// a 16-bit one is twice the bytes of an 8-bit one of the same size.
TEST(PngDecoder, PicturesOverThePixelLimitAreRefusedBeforeDecoding) {
  struct Case {
    Png png;
    const char* reason;  // none: within the limit
  };
  // At 4 bytes per pixel, 16384 × 8192 is exactly 2^29 bytes, the limit, and opens; 8 bytes
  // doubles it. A palette expands to 3 bytes, 2^28 × 3 being over; tRNS on 16-bit RGB adds alpha
  // for 8 bytes.
  const Case cases[] = {
      {{.width = 20000, .height = 20000, .colour = 6}, "20000 x 20000 with 4 bytes per pixel"},
      {{.width = 16384, .height = 8192, .depth = 8, .colour = 6}, nullptr},
      {{.width = 16384, .height = 8192, .depth = 16, .colour = 6}, "16384 x 8192 with 8 bytes per pixel"},
      {{.width = 16384, .height = 16385, .depth = 16, .colour = 0}, "16384 x 16385 with 2 bytes per pixel"},
      {{.width = 16384, .height = 16384, .depth = 8, .colour = 0}, nullptr},
      {{.width = 16384, .height = 16384, .depth = 8, .colour = 3, .before = palette(8)},
       "16384 x 16384 with 3 bytes per pixel"},
      {{.width = 11586, .height = 11586, .depth = 16, .colour = 2, .before = Png::chunk_of("tRNS", std::string(6, 0))},
       "11586 x 11586 with 8 bytes per pixel"},
  };
  for (const auto& c : cases) {
    // A 1-byte IDAT is no zlib stream: refusals come from the header alone, and pictures within
    // the limit open because open does not inflate data.
    const std::string file = c.png.file(std::string("x"));
    try {
      PngRows::open_bytes(file);
      EXPECT_EQ(c.reason, nullptr) << c.png.width << " x " << c.png.height << " opened";
    } catch (const OpenError& e) {
      ASSERT_NE(c.reason, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), std::string("the image is ") + c.reason + ", over the limit of 536870912 bytes");
    }
  }
}

TEST(PixelLimit, HoldsAtItsBoundAndWhereTheProductWouldOverflow) {
  // quarter × 4 reaches the limit exactly and passes; one more pixel is over.
  const std::uint64_t quarter = kMaxDecodedBytes / 4;
  struct Case {
    std::uint64_t width, height, pel;
    bool over;
  };
  // The last two products pass 64 bits: (2^32 − 1)² × 8 is about 2^67, and 2^32 × 2^32 wraps to 0,
  // so the check must hold without the wrapped product.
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
}  // namespace trevallion::imaging
