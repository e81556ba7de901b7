/*
 * The libvips side of the thumbnail job: opening, checking, reading and saving pictures, with each
 * library failure turned into an OpenError or SaveError whose text comes from describe. Before any
 * decoder sees a file, require_regular_file accepts it, and open_file picks the loader and its
 * failure level from the Format that format_of took from the extension. The caller then passes the
 * lazy image through checked before pixels are pulled by read_all or by resampling. save chooses
 * the encoder from the destination's extension in the same way. start_library must succeed first,
 * and make_thumbnail calls it at the start of each job.
 */
#include "src/commands/gallery/thumbnail_io.h"

#include <cctype>
#include <cstdint>
#include <mutex>

#include <malloc.h>

#include "src/commands/gallery/thumbnail.h"

namespace trevallion::gallery::imaging {

namespace fs = std::filesystem;
using vips::VImage;

namespace {

// Used only by the JPEG encoder; PNG, GIF and TIFF take their defaults, and WebP is written
// lossless.
constexpr int kJpegQuality = 75;

// Returns the extension without its dot, lower-cased: "Photo.JPG" gives "jpg", while "a." and "a"
// both give an empty text.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// One or two bands are grey (the second being alpha), and three or four are colour. r.wide() picks
// the 16-bit interpretation over the 8-bit one.
VipsInterpretation interpretation_of(const Raster& r) {
  if (r.bands <= 2) return r.wide() ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  return r.wide() ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
}

}  // namespace

// fs::status follows links, so a link to a regular file passes. When the size cannot be read, its
// error text is given instead of "the file is empty".
void require_regular_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) throw OpenError(ec.message());
  if (!fs::is_regular_file(status)) throw OpenError("not a regular file");
  if (fs::file_size(path, ec) == 0 || ec) throw OpenError(ec ? ec.message() : "the file is empty");
}

// Example: with 3 bytes per pixel and a height of 10000, the limit 536870912 / 3 / 10000 is 17895
// in integer division, so a width of 17895 passes and 17896 throws. A zero height or pixel size
// skips the test.
void check_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t pel) {
  // Divided rather than multiplied, so that no product overflows.
  if (height != 0 && pel != 0 && width > kMaxDecodedBytes / pel / height) {
    throw OpenError("the image is " + std::to_string(width) + " x " + std::to_string(height) + " with " +
                    std::to_string(pel) + " bytes per pixel, over the limit of " + std::to_string(kMaxDecodedBytes) +
                    " bytes");
  }
}

// call_once lets concurrent jobs start the library exactly once. When VIPS_INIT fails, ok stays
// false and every later call throws, because the once flag is already spent.
void start_library() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (VIPS_INIT("trevallion") != 0) return;
    // Every job reads a different file: caching operations would only keep
    // decoders and their buffers alive.
    vips_cache_set_max(0);
    // Jobs run on any thread of the pool, each with its own allocator arena: a
    // fixed threshold sends the encoders' and decoders' large tables to mmap and
    // back to the system when freed, instead of one retained copy per arena.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // Only the well-tested loaders; never the catch-all ones (ImageMagick, PDF, ...).
    vips_block_untrusted_set(TRUE);
    // Decoder complaints come back as error texts; nothing goes to the console.
    g_log_set_handler(
        "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    ok = true;
  });
  if (!ok) throw OpenError("the image library could not be started");
}

// The test ignores case, and both spellings are accepted for JPEG and TIFF.
std::optional<Format> format_of(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "png") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::Webp;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  return std::nullopt;
}

// Keeps the extension's own case in the message. substr(1) drops the dot, which is safe because a
// lone "." counts as no extension above.
std::string unknown_format(const fs::path& path) {
  if (lower_extension(path).empty()) return "the file name has no extension naming an image format";
  return "the extension `" + path.extension().string().substr(1) + "` names no supported image format";
}

// Splits the library's text at line breaks, drops empty lines and joins the rest with "; ":
// "a\n\nb\n" becomes "a; b".
std::string describe(const vips::VError& error) {
  vips_error_clear();
  const std::string raw = error.what();
  std::string text;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    if (end > start) {
      if (!text.empty()) text += "; ";
      text.append(raw, start, end - start);
    }
    start = end + 1;
  }
  return text.empty() ? "the image library gave no reason" : text;
}

VImage open_file(const fs::path& path, Format format, const LoadOptions& options) {
  require_regular_file(path);
  const char* file = path.c_str();
  // libjpeg reports a scan that ends before its last block only as a warning
  // (and fills the rest with grey): JPEG is read at the warning level.
  const auto jpeg_fail = options.lenient_jpeg ? VIPS_FAIL_ON_ERROR : VIPS_FAIL_ON_WARNING;
  // Sequential access fits the single top-to-bottom pass that both read_all and resampling make.
  auto opts = [] { return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); };
  try {
    switch (format) {
      case Format::Jpeg:
        return VImage::jpegload(file, opts()->set("fail_on", jpeg_fail)->set("shrink", options.jpeg_shrink));
      case Format::Png: return VImage::pngload(file, opts()->set("fail_on", VIPS_FAIL_ON_ERROR));
      case Format::Gif: return VImage::gifload(file, opts()->set("fail_on", VIPS_FAIL_ON_ERROR));
      case Format::Webp:
        return VImage::webpload(file, opts()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("scale", options.webp_scale));
      case Format::Tiff: return VImage::tiffload(file, opts()->set("fail_on", VIPS_FAIL_ON_ERROR));
    }
  } catch (const vips::VError& e) {
    throw OpenError(describe(e));
  }
  // Reached only for a value outside the five enumerators.
  throw OpenError("unsupported format");
}

// Trying the signature first turns a non-image into "not an image" rather than a loader's text,
// and clears the error the failed lookup left behind.
VImage open_buffer(const std::string& bytes) {
  if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size())) {
    vips_error_clear();
    throw OpenError("not an image");
  }
  try {
    return VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
  } catch (const vips::VError& e) {
    throw OpenError(describe(e));
  }
}

// The limit is checked from the header alone, before any pixel is decoded. CMYK is converted
// before the format and band checks, so those checks see the sRGB result.
VImage checked(VImage image) {
  check_pixel_limit(std::uint64_t(image.width()), std::uint64_t(image.height()),
                    VIPS_IMAGE_SIZEOF_PEL(image.get_image()));
  if (image.get_image()->Coding != VIPS_CODING_NONE) throw OpenError("unsupported pixel coding");
  try {
    if (image.interpretation() == VIPS_INTERPRETATION_CMYK) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  } catch (const vips::VError& e) {
    throw OpenError(describe(e));
  }
  if (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT) {
    throw OpenError("unsupported sample format (only 8 and 16 bits per channel are handled)");
  }
  if (image.bands() < 1 || image.bands() > 4) {
    throw OpenError("unsupported number of channels: " + std::to_string(image.bands()));
  }
  return image;
}

// Forces the whole decode, so damaged data fails here. The library's block is copied into the
// raster and freed with g_free.
Raster read_all(const VImage& image) {
  Raster r;
  r.width = image.width();
  r.height = image.height();
  r.bands = image.bands();
  r.format = image.format();
  std::size_t size = 0;
  void* memory = nullptr;
  try {
    memory = image.write_to_memory(&size);
  } catch (const vips::VError& e) {
    throw OpenError(describe(e));
  }
  const auto* bytes = static_cast<const unsigned char*>(memory);
  r.data.assign(bytes, bytes + size);
  g_free(memory);
  return r;
}

void save(const Raster& r, const fs::path& path) {
  const auto format = format_of(path);
  if (!format) throw SaveError(unknown_format(path));
  const char* file = path.c_str();
  try {
    // The raster outlives the encoder: the library reads it in place.
    const VImage image = VImage::new_from_memory(const_cast<unsigned char*>(r.data.data()), r.data.size(), r.width,
                                                 r.height, r.bands, r.format)
                             .copy(VImage::option()->set("interpretation", interpretation_of(r)));
    // Strips metadata such as EXIF from every saved thumbnail.
    auto strip = [] { return VImage::option()->set("strip", true); };
    switch (*format) {
      case Format::Jpeg: image.jpegsave(file, strip()->set("Q", kJpegQuality)); break;
      case Format::Png: image.pngsave(file, strip()); break;
      case Format::Gif: image.gifsave(file, strip()); break;
      case Format::Webp: image.webpsave(file, strip()->set("lossless", true)); break;
      case Format::Tiff: image.tiffsave(file, strip()); break;
    }
  } catch (const vips::VError& e) {
    throw SaveError(describe(e));
  }
}

}  // namespace trevallion::gallery::imaging
