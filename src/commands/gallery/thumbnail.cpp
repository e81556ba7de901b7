#include "src/commands/gallery/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <malloc.h>
#include <vips/vips.h>

namespace trevallion::gallery {

namespace fs = std::filesystem;

namespace {

constexpr Size kBox{800, 800};
constexpr int kJpegQuality = 75;

// ---- library set-up --------------------------------------------------------

bool start_vips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (VIPS_INIT("trevallion") != 0) return;
    // Every job reads a different file: caching operations would only keep
    // decoders and their buffers alive.
    vips_cache_set_max(0);
    // Only the well-tested loaders; never the catch-all ones (ImageMagick, PDF, ...).
    vips_block_untrusted_set(TRUE);
    // Decoder complaints come back as error texts; nothing goes to the console.
    g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    ok = true;
  });
  return ok;
}

struct Unref {
  void operator()(VipsImage* image) const {
    if (image) g_object_unref(image);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// The library's pending error text, consumed; `fallback` when there is none.
std::string take_error(const std::string& fallback) {
  char* buffer = vips_error_buffer_copy();
  std::string raw = buffer ? buffer : "";
  g_free(buffer);
  std::string text;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    std::string line = raw.substr(start, end - start);
    if (!line.empty()) {
      if (!text.empty()) text += "; ";
      text += line;
    }
    start = end + 1;
  }
  return text.empty() ? fallback : text;
}

struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SaveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- formats ---------------------------------------------------------------

enum class Format { Jpeg, Png, Gif, Webp, Tiff };

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::optional<Format> format_of(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "png") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::Webp;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  return std::nullopt;
}

std::string unknown_format(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext.empty()) return "the file name has no extension naming an image format";
  return "the extension `" + path.extension().string().substr(1) + "` names no supported image format";
}

// ---- decoding --------------------------------------------------------------

Image open_source(const fs::path& path, Format format, int shrink) {
  // Only regular files with content reach the decoders: a pipe would block
  // and an empty file is not mapped safely.
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) throw OpenError(ec.message());
  if (!fs::is_regular_file(status)) throw OpenError("not a regular file");
  if (fs::file_size(path, ec) == 0 || ec) throw OpenError(ec ? ec.message() : "the file is empty");
  const char* file = path.c_str();
  VipsImage* out = nullptr;
  int rc = -1;
  const auto seq = VIPS_ACCESS_SEQUENTIAL;
  const auto fail = VIPS_FAIL_ON_ERROR;
  switch (format) {
    case Format::Jpeg:
      rc = vips_jpegload(file, &out, "access", seq, "fail_on", fail, "shrink", shrink, nullptr);
      break;
    case Format::Png:
      rc = vips_pngload(file, &out, "access", seq, "fail_on", fail, nullptr);
      break;
    case Format::Gif:
      rc = vips_gifload(file, &out, "access", seq, "fail_on", fail, nullptr);
      break;
    case Format::Webp:
      rc = vips_webpload(file, &out, "access", seq, "fail_on", fail, nullptr);
      break;
    case Format::Tiff:
      rc = vips_tiffload(file, &out, "access", seq, "fail_on", fail, nullptr);
      break;
  }
  Image image(out);
  if (rc != 0 || !image) throw OpenError(take_error("the file could not be decoded"));
  return image;
}

// Checks the header against the pixel limit and the pixel layouts the job
// handles; converts CMYK to RGB. Nothing is decoded here.
Image checked(Image image) {
  const std::uint64_t bytes = std::uint64_t(image->Xsize) * std::uint64_t(image->Ysize) *
                              std::uint64_t(VIPS_IMAGE_SIZEOF_PEL(image.get()));
  if (bytes > kMaxDecodedBytes) {
    throw OpenError("the image is " + std::to_string(image->Xsize) + " x " + std::to_string(image->Ysize) + " with " +
                    std::to_string(VIPS_IMAGE_SIZEOF_PEL(image.get())) + " bytes per pixel, over the limit of " +
                    std::to_string(kMaxDecodedBytes) + " bytes");
  }
  if (image->Coding != VIPS_CODING_NONE) throw OpenError("unsupported pixel coding");
  if (image->Type == VIPS_INTERPRETATION_CMYK) {
    VipsImage* out = nullptr;
    if (vips_colourspace(image.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      throw OpenError(take_error("CMYK conversion failed"));
    }
    image.reset(out);
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR && image->BandFmt != VIPS_FORMAT_USHORT) {
    throw OpenError("unsupported sample format (only 8 and 16 bits per channel are handled)");
  }
  if (image->Bands < 1 || image->Bands > 4) {
    throw OpenError("unsupported number of channels: " + std::to_string(image->Bands));
  }
  return image;
}

// ---- pixels in memory ------------------------------------------------------

struct Raster {
  int width = 0;
  int height = 0;
  int bands = 0;
  VipsBandFormat format = VIPS_FORMAT_UCHAR;
  std::vector<unsigned char> data;

  int sample_size() const { return format == VIPS_FORMAT_USHORT ? 2 : 1; }
  unsigned max_value() const { return format == VIPS_FORMAT_USHORT ? 65535u : 255u; }
  unsigned get(std::size_t i) const {
    if (format == VIPS_FORMAT_USHORT) {
      std::uint16_t v;
      std::memcpy(&v, data.data() + i * 2, 2);
      return v;
    }
    return data[i];
  }
  void set(std::size_t i, unsigned v) {
    if (format == VIPS_FORMAT_USHORT) {
      const std::uint16_t s = static_cast<std::uint16_t>(v);
      std::memcpy(data.data() + i * 2, &s, 2);
    } else {
      data[i] = static_cast<unsigned char>(v);
    }
  }
};

// Runs the pipeline behind `image` and keeps its pixels.
Raster to_raster(VipsImage* image, const char* what) {
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(image, &size);
  if (!memory) throw OpenError(take_error(what));
  Raster r;
  r.width = image->Xsize;
  r.height = image->Ysize;
  r.bands = image->Bands;
  r.format = image->BandFmt;
  const auto* bytes = static_cast<const unsigned char*>(memory);
  r.data.assign(bytes, bytes + size);
  g_free(memory);
  return r;
}

// ---- Lanczos3 --------------------------------------------------------------

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// Weights of each output position over the input positions; the kernel is
// widened by the reduction factor when shrinking.
std::vector<Taps> lanczos_taps(int in_len, int out_len) {
  const double ratio = double(in_len) / double(out_len);
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  std::vector<Taps> taps(out_len);
  for (int i = 0; i < out_len; ++i) {
    const double centre = (i + 0.5) * ratio;
    const int first = std::max(0, int(std::floor(centre - support)));
    const int last = std::min(in_len, int(std::ceil(centre + support)));
    Taps& t = taps[i];
    t.first = first;
    double sum = 0.0;
    for (int j = first; j < last; ++j) {
      const double w = lanczos3((j + 0.5 - centre) / scale);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0)
      for (double& w : t.weights) w /= sum;
  }
  return taps;
}

// One separable pass along rows (horizontal) or columns.
Raster resample_axis(const Raster& in, int out_len, bool horizontal) {
  Raster out = in;
  if (horizontal) out.width = out_len;
  else out.height = out_len;
  out.data.assign(std::size_t(out.width) * out.height * out.bands * out.sample_size(), 0);
  const auto taps = lanczos_taps(horizontal ? in.width : in.height, out_len);
  const double max = in.max_value();
  const std::size_t bands = in.bands;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const Taps& t = taps[horizontal ? x : y];
      for (std::size_t b = 0; b < bands; ++b) {
        double acc = 0.0;
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
          const int sx = horizontal ? t.first + int(k) : x;
          const int sy = horizontal ? y : t.first + int(k);
          acc += t.weights[k] * in.get((std::size_t(sy) * in.width + sx) * bands + b);
        }
        const double v = std::clamp(std::round(acc), 0.0, max);
        out.set((std::size_t(y) * out.width + x) * bands + b, unsigned(v));
      }
    }
  }
  return out;
}

// Sets the size of one axis exactly, whatever the library rounded to.
Image exact_size(Image image, Size target) {
  if (image->Xsize == target.width && image->Ysize == target.height) return image;
  VipsImage* out = nullptr;
  const int w = std::min(image->Xsize, target.width);
  const int h = std::min(image->Ysize, target.height);
  if (vips_extract_area(image.get(), &out, 0, 0, w, h, nullptr) != 0) throw OpenError(take_error("resize failed"));
  image.reset(out);
  if (w < target.width || h < target.height) {
    if (vips_embed(image.get(), &out, 0, 0, target.width, target.height, "extend", VIPS_EXTEND_COPY, nullptr) != 0) {
      throw OpenError(take_error("resize failed"));
    }
    image.reset(out);
  }
  return image;
}

// Scales to exactly `target` with Lanczos3 and keeps the pixels. Reductions
// run in the library as part of the decoding pipeline; enlargements (only of
// pictures already smaller than the target) are done here in memory.
Raster scale_to(Image image, Size target, const char* what) {
  const VipsBandFormat format = image->BandFmt;
  const bool reduces = target.width < image->Xsize || target.height < image->Ysize;
  // The library's 16-bit reduction works in fixed point and drifts by a
  // few levels; floats keep 16-bit pictures exact.
  const bool via_float = reduces && format == VIPS_FORMAT_USHORT;
  if (via_float) {
    VipsImage* out = nullptr;
    if (vips_cast(image.get(), &out, VIPS_FORMAT_FLOAT, nullptr) != 0) throw OpenError(take_error("resize failed"));
    image.reset(out);
  }
  if (target.height < image->Ysize) {
    VipsImage* out = nullptr;
    const double shrink = double(image->Ysize) / double(target.height);
    if (vips_reducev(image.get(), &out, shrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
      throw OpenError(take_error("resize failed"));
    }
    image.reset(out);
    image = exact_size(std::move(image), {image->Xsize, target.height});
  }
  if (target.width < image->Xsize) {
    VipsImage* out = nullptr;
    const double shrink = double(image->Xsize) / double(target.width);
    if (vips_reduceh(image.get(), &out, shrink, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
      throw OpenError(take_error("resize failed"));
    }
    image.reset(out);
    image = exact_size(std::move(image), {target.width, image->Ysize});
  }
  if (via_float) {
    VipsImage* out = nullptr;
    if (vips_round(image.get(), &out, VIPS_OPERATION_ROUND_RINT, nullptr) != 0) {
      throw OpenError(take_error("resize failed"));
    }
    image.reset(out);
    if (vips_cast(image.get(), &out, format, nullptr) != 0) throw OpenError(take_error("resize failed"));
    image.reset(out);
  }
  Raster r = to_raster(image.get(), what);
  if (target.width > r.width) r = resample_axis(r, target.width, true);
  if (target.height > r.height) r = resample_axis(r, target.height, false);
  return r;
}

// ---- watermark -------------------------------------------------------------

struct Rgba {
  unsigned char r, g, b, a;
};

unsigned to8(unsigned v, bool wide) { return wide ? (v + 128) / 257 : v; }

Rgba pixel_rgba8(const Raster& r, int x, int y) {
  const std::size_t i = (std::size_t(y) * r.width + x) * r.bands;
  const bool wide = r.format == VIPS_FORMAT_USHORT;
  auto c = [&](int b) { return static_cast<unsigned char>(to8(r.get(i + b), wide)); };
  switch (r.bands) {
    case 1: return {c(0), c(0), c(0), 255};
    case 2: return {c(0), c(0), c(0), c(1)};
    case 3: return {c(0), c(1), c(2), 255};
    default: return {c(0), c(1), c(2), c(3)};
  }
}

void store_rgba8(Raster& r, int x, int y, Rgba p) {
  const std::size_t i = (std::size_t(y) * r.width + x) * r.bands;
  const unsigned k = r.format == VIPS_FORMAT_USHORT ? 257 : 1;
  const unsigned luma = (2126u * p.r + 7152u * p.g + 722u * p.b + 5000u) / 10000u;
  switch (r.bands) {
    case 1:
      r.set(i, luma * k);
      break;
    case 2:
      r.set(i, luma * k);
      r.set(i + 1, p.a * k);
      break;
    case 3:
      r.set(i, p.r * k);
      r.set(i + 1, p.g * k);
      r.set(i + 2, p.b * k);
      break;
    default:
      r.set(i, p.r * k);
      r.set(i + 1, p.g * k);
      r.set(i + 2, p.b * k);
      r.set(i + 3, p.a * k);
      break;
  }
}

unsigned char cut255(float v) {
  const float s = v * 255.0f;
  if (!(s > 0.0f)) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<unsigned char>(s);
}

// Source-over of one watermark pixel onto one thumbnail pixel, in single
// precision; none when the result has no coverage (the pixel stays as it is).
std::optional<Rgba> over(Rgba w, Rgba t) {
  const float aw = w.a / 255.0f;
  const float at = t.a / 255.0f;
  const float a = aw + at - aw * at;
  if (a == 0.0f) return std::nullopt;
  auto channel = [&](unsigned char cw, unsigned char ct) {
    const float fw = cw / 255.0f;
    const float ft = ct / 255.0f;
    return cut255((fw * aw + ft * at * (1.0f - aw)) / a);
  };
  return Rgba{channel(w.r, t.r), channel(w.g, t.g), channel(w.b, t.b), cut255(a)};
}

// The watermark decoded, scaled for a thumbnail of `thumb` size; none when
// the bytes do not decode or a target side is 0.
std::optional<Raster> prepare_watermark(const std::string& bytes, Size thumb) {
  const int target_w = int(thumb.width * 0.25);
  if (target_w == 0) return std::nullopt;
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  if (!loader) {
    take_error("");
    return std::nullopt;
  }
  try {
    VipsImage* out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    if (!out) throw OpenError(take_error(""));
    Image image = checked(Image(out));
    const int ww = image->Xsize;
    const int wh = image->Ysize;
    const int target_h = int(wh * (double(target_w) / double(ww)));
    if (target_h == 0) return std::nullopt;
    const Size target{target_w, target_h};
    const Size size = Size{ww, wh} == target ? target : fit_within({ww, wh}, target);
    return scale_to(std::move(image), size, "the watermark could not be decoded");
  } catch (const OpenError&) {
    take_error("");
    return std::nullopt;
  }
}

void lay_watermark(Raster& thumb, const Raster& mark) {
  const int mx = int(thumb.width * 0.05);
  const int my = int(thumb.height * 0.05);
  const int x0 = std::max(0, thumb.width - mx - mark.width);
  const int y0 = std::max(0, thumb.height - my - mark.height);
  for (int y = 0; y < mark.height && y0 + y < thumb.height; ++y) {
    for (int x = 0; x < mark.width && x0 + x < thumb.width; ++x) {
      const Rgba w = pixel_rgba8(mark, x, y);
      if (w.a == 0) continue;
      if (w.a == 255) {
        store_rgba8(thumb, x0 + x, y0 + y, w);
        continue;
      }
      if (auto p = over(w, pixel_rgba8(thumb, x0 + x, y0 + y))) store_rgba8(thumb, x0 + x, y0 + y, *p);
    }
  }
}

// ---- saving ----------------------------------------------------------------

VipsInterpretation interpretation_of(const Raster& r) {
  const bool wide = r.format == VIPS_FORMAT_USHORT;
  if (r.bands <= 2) return wide ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  return wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
}

void save(const Raster& r, const fs::path& path) {
  const auto format = format_of(path);
  if (!format) throw SaveError(unknown_format(path));
  Image plain(vips_image_new_from_memory(r.data.data(), r.data.size(), r.width, r.height, r.bands, r.format));
  if (!plain) throw SaveError(take_error("the pixels could not be handed to the encoder"));
  VipsImage* out = nullptr;
  if (vips_copy(plain.get(), &out, "interpretation", interpretation_of(r), nullptr) != 0) {
    throw SaveError(take_error("the pixels could not be handed to the encoder"));
  }
  Image image(out);
  const char* file = path.c_str();
  int rc = -1;
  switch (*format) {
    case Format::Jpeg:
      rc = vips_jpegsave(image.get(), file, "Q", kJpegQuality, "strip", TRUE, nullptr);
      break;
    case Format::Png:
      rc = vips_pngsave(image.get(), file, "strip", TRUE, nullptr);
      break;
    case Format::Gif:
      rc = vips_gifsave(image.get(), file, "strip", TRUE, nullptr);
      break;
    case Format::Webp:
      rc = vips_webpsave(image.get(), file, "lossless", TRUE, "strip", TRUE, nullptr);
      break;
    case Format::Tiff:
      rc = vips_tiffsave(image.get(), file, "strip", TRUE, nullptr);
      break;
  }
  if (rc != 0) throw SaveError(take_error("the thumbnail could not be written"));
}

// The JPEG decoder's shrink: the largest of 8, 4, 2 that still leaves at
// least twice the target in both directions.
int jpeg_shrink(Size full, Size target) {
  for (int s : {8, 4, 2}) {
    const int w = (full.width + s - 1) / s;
    const int h = (full.height + s - 1) / s;
    if (w >= 2 * target.width && h >= 2 * target.height) return s;
  }
  return 1;
}

}  // namespace

Size fit_within(Size source, Size box) {
  const double factor = std::min(double(box.width) / source.width, double(box.height) / source.height);
  const auto side = [&](int n) { return std::max(1, int(std::round(n * factor))); };
  return {side(source.width), side(source.height)};
}

std::optional<std::string> make_thumbnail(const fs::path& source, const fs::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options) {
  // Jobs land on any thread of the pool: hand back the library's per-thread
  // buffers and the allocator's free pages, so memory stays flat over an import.
  struct Release {
    ~Release() {
      vips_thread_shutdown();
      malloc_trim(0);
    }
  } release;
  Raster thumb;
  try {
    if (!start_vips()) throw OpenError("the image library could not be started");
    const auto format = format_of(source);
    if (!format) throw OpenError(unknown_format(source));
    Image image = checked(open_source(source, *format, 1));
    const Size full{image->Xsize, image->Ysize};
    const Size target = full == kBox ? kBox : fit_within(full, kBox);
    if (*format == Format::Jpeg && options.shrink_on_load) {
      if (const int s = jpeg_shrink(full, target); s > 1) image = checked(open_source(source, *format, s));
    }
    thumb = scale_to(std::move(image), target, "the image could not be decoded");
  } catch (const OpenError& e) {
    return "Failed to open image: " + std::string(e.what());
  } catch (const std::bad_alloc&) {
    return std::string("Failed to open image: out of memory");
  }

  if (watermark) {
    try {
      if (auto mark = prepare_watermark(*watermark, {thumb.width, thumb.height})) lay_watermark(thumb, *mark);
    } catch (const std::bad_alloc&) {
      // A watermark that cannot be held is skipped like one that does not decode.
    }
  }

  try {
    save(thumb, thumbnail);
  } catch (const SaveError& e) {
    return "Failed to save thumbnail: " + std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace trevallion::gallery
