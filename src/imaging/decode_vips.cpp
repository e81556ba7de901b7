#include "src/imaging/decode_vips.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "src/imaging/errors.h"
#include "src/imaging/library.h"
#include "src/imaging/resample.h"

namespace trevallion::imaging {

using vips::VImage;

namespace {

struct LoadOptions {
  int jpeg_shrink = 1;        // 1, 2, 4 or 8
  double webp_scale = 1.0;    // (0, 1]
  bool lenient_jpeg = false;  // tolerate the decoder's warnings (not truncation)
};

// The decoders' own reduction (JPEG by 2, 4 or 8; WebP by any factor) only
// while the decoded picture stays at least twice the thumbnail in both
// directions: Lanczos3 does the rest.
LoadOptions shrink_on_load(Format format, Size full, Size target) {
  LoadOptions options;
  if (format == Format::Jpeg) {
    for (int s : {8, 4, 2}) {
      const int w = (full.width + s - 1) / s;
      const int h = (full.height + s - 1) / s;
      if (w >= 2 * target.width && h >= 2 * target.height) {
        options.jpeg_shrink = s;
        break;
      }
    }
  } else if (format == Format::Webp) {
    const double scale = std::max(2.0 * target.width / full.width, 2.0 * target.height / full.height);
    // The decoder rounds its size; stay a little above twice.
    if (scale < 0.9) options.webp_scale = std::min(1.0, scale * 1.01);
  }
  return options;
}

// Where a source reads: the open file, at offsets of its own, so that neither
// the file is opened again nor the descriptor's offset moved; never past the
// size it had when opened. A read that fails leaves its text in `failure`.
struct Reader {
  const base::Source& source;
  std::string& failure;
  gint64 at = 0;
};

gint64 read_at(VipsSourceCustom*, void* buffer, gint64 length, gpointer user) {
  auto* r = static_cast<Reader*>(user);
  const auto size = gint64(r->source.size);
  if (length <= 0 || r->at >= size) return 0;
  const auto n = std::min(length, size - r->at);
  try {
    r->source.read_at(buffer, std::size_t(n), off_t(r->at));
  } catch (const base::EndedEarly& e) {
    r->failure = e.what();
    return -1;
  } catch (const std::system_error& e) {
    r->failure = e.code().message();
    return -1;
  }
  r->at += n;
  return n;
}

gint64 seek_to(VipsSourceCustom*, gint64 offset, int whence, gpointer user) {
  auto* r = static_cast<Reader*>(user);
  const auto size = gint64(r->source.size);
  const gint64 to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->at + offset : size + offset;
  if (to < 0) return -1;
  return r->at = to;
}

// The file a load reads: streamed from the source, or (for the loaders that
// hold the whole picture anyway) the bytes read once for every load.
struct Input {
  const base::Source& source;
  std::string& failure;  // why the source could not be read, if it could not
  std::shared_ptr<VipsBlob> bytes;
};

// A source of its own for each load; the reader lives as long as the source.
vips::VSource source_of(const Input& in) {
  if (in.bytes) return vips::VSource(vips_source_new_from_blob(in.bytes.get()));
  VipsSourceCustom* custom = vips_source_custom_new();
  auto* reader = new Reader{in.source, in.failure};
  g_object_set_data_full(G_OBJECT(custom), "trevallion-reader", reader,
                         [](gpointer r) { delete static_cast<Reader*>(r); });
  g_signal_connect(custom, "read", G_CALLBACK(read_at), reader);
  g_signal_connect(custom, "seek", G_CALLBACK(seek_to), reader);
  return vips::VSource(VIPS_SOURCE(custom));
}

// The bytes of a GIF or WebP up to the end of its first picture, which is
// all a thumbnail shows: libvips' GIF and WebP loaders need their input whole
// (they map a file, and read any other source into memory first), so the
// rest of an animation would otherwise be held for nothing (a 500 MiB
// animated GIF took 534 MiB, against 82 MiB for the whole-file mapping). The
// walk reads only the blocks' and chunks' lengths; a file that ends before
// its first picture does hands over what it has, for the decoder's reason.
class FirstPicture {
 public:
  FirstPicture(const base::Source& source, std::uint64_t max_held) : source_(source), max_held_(max_held) {}
  FirstPicture(const FirstPicture&) = delete;
  FirstPicture& operator=(const FirstPicture&) = delete;
  ~FirstPicture() { g_free(data_); }

  std::shared_ptr<VipsBlob> gif() {
    if (!take(13)) return blob();
    std::uint64_t at = 13;
    const auto table = [&](unsigned char flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0u; };
    at += table(data_[10]);
    // Blocks of up to 255 bytes, each after its length, up to an empty one.
    const auto sub_blocks = [&] {
      for (;;) {
        if (!take(at + 1)) return false;
        const unsigned length = data_[at];
        at += 1 + length;
        if (length == 0) return true;
      }
    };
    for (;;) {
      if (!take(at + 1)) return blob();
      const unsigned char kind = data_[at];
      if (kind == 0x21) {  // extension: label, then its blocks
        at += 2;
        if (!sub_blocks()) return blob();
      } else if (kind == 0x2C) {  // image: descriptor, colour table, code size, data
        if (!take(at + 10)) return blob();
        at += 10 + table(data_[at + 9]);
        at += 1;
        if (!sub_blocks()) return blob();
        keep(at);
        append(0x3B);  // the trailer, in place of the later pictures
        return blob();
      } else {  // the trailer, or damage the decoder tells about
        keep(std::min(at + 1, held_));
        return blob();
      }
    }
  }

  std::shared_ptr<VipsBlob> webp() {
    if (!take(12)) return blob();
    std::uint64_t at = 12;
    for (;;) {
      if (!take(at + 8)) return blob();
      const std::string kind(reinterpret_cast<const char*>(data_ + at), 4);  // data_ moves as it grows
      const std::uint64_t length = std::uint64_t(data_[at + 4]) | std::uint64_t(data_[at + 5]) << 8 |
                                   std::uint64_t(data_[at + 6]) << 16 | std::uint64_t(data_[at + 7]) << 24;
      const std::uint64_t end = at + 8 + length + (length & 1);
      if (kind == "EXIF" || kind == "XMP ") {  // metadata: not shown, not held
        skip(at, end);
        continue;
      }
      if (!take(end)) return blob();
      at = end;
      // A picture, or an animation's first frame: nothing after is shown.
      if (kind == "VP8 " || kind == "VP8L" || kind == "ANMF") {
        keep(at);
        const std::uint64_t riff = held_ - 8;
        for (int i = 0; i < 4; ++i) data_[4 + i] = static_cast<unsigned char>((riff >> (8 * i)) & 0xFF);
        return blob();
      }
    }
  }

 private:
  // Makes the first `n` bytes of the picture held (reading ahead in large
  // pieces); false when the file ends first.
  bool take(std::uint64_t n) {
    if (n <= held_) return true;
    const std::uint64_t needed = n - held_;
    // At least 64 KiB, or as much again as is held (up to 4 MiB), so that a
    // large picture takes few reads; never past the limit for read-ahead.
    std::uint64_t ahead = std::max(needed, std::clamp<std::uint64_t>(held_, 64u << 10, 4u << 20));
    if (held_ + ahead > max_held_) ahead = std::max(needed, max_held_ - std::min(max_held_, held_));
    read(std::min(ahead, source_.size - source_at_));
    return n <= held_;
  }

  void read(std::uint64_t n) {
    if (n == 0) return;
    if (held_ + n > max_held_) {
      throw OpenError(source_.name + ": its first picture is over the limit of " + std::to_string(max_held_) +
                      " bytes read into memory");
    }
    reserve(held_ + n);
    try {
      source_.read_at(data_ + held_, std::size_t(n), off_t(source_at_));
    } catch (const base::EndedEarly& e) {
      throw OpenError(e.what());
    } catch (const std::system_error& e) {
      throw OpenError(e.code().message());
    }
    held_ += n;
    source_at_ += n;
  }

  // Leaves out the bytes from `from` (all held) to `to` in the file.
  void skip(std::uint64_t from, std::uint64_t to) {
    const std::uint64_t file_to = to - held_ + source_at_;
    held_ = from;
    source_at_ = std::min(file_to, source_.size);
  }

  void keep(std::uint64_t n) { held_ = std::min(held_, n); }

  void append(unsigned char byte) {
    reserve(held_ + 1);
    data_[held_++] = byte;
  }

  void reserve(std::uint64_t n) {
    if (n <= capacity_) return;
    const std::uint64_t grown = std::max(n, capacity_ * 2);
    auto* more = static_cast<unsigned char*>(g_try_realloc(data_, std::size_t(grown)));
    if (!more) throw std::bad_alloc();
    data_ = more;
    capacity_ = grown;
  }

  std::shared_ptr<VipsBlob> blob() {
    auto* bytes = static_cast<unsigned char*>(g_try_realloc(data_, std::max<std::size_t>(held_, 1)));
    if (!bytes) throw std::bad_alloc();
    data_ = nullptr;
    capacity_ = 0;
    return {vips_blob_new(
                [](void* b, void*) -> int {
                  g_free(b);
                  return 0;
                },
                bytes, held_),
            [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); }};
  }

  const base::Source& source_;
  std::uint64_t max_held_;
  unsigned char* data_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t held_ = 0;       // bytes of the picture held
  std::uint64_t source_at_ = 0;  // where in the file the next held byte comes from
};

// Nothing is decoded until the pixels are asked for; damaged data fails then.
VImage load(const Input& in, Format format, const LoadOptions& options) {
  // libjpeg reports a scan that ends before its last block only as a warning
  // (and fills the rest with grey): JPEG is read at the warning level.
  const auto jpeg_fail = options.lenient_jpeg ? VIPS_FAIL_ON_ERROR : VIPS_FAIL_ON_WARNING;
  auto opts = [] { return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); };
  switch (format) {
    case Format::Jpeg:
      return VImage::jpegload_source(source_of(in),
                                     opts()->set("fail_on", jpeg_fail)->set("shrink", options.jpeg_shrink));
    case Format::Gif: return VImage::gifload_source(source_of(in), opts()->set("fail_on", VIPS_FAIL_ON_ERROR));
    case Format::Webp:
      return VImage::webpload_source(source_of(in),
                                     opts()->set("fail_on", VIPS_FAIL_ON_ERROR)->set("scale", options.webp_scale));
    case Format::Tiff: return VImage::tiffload_source(source_of(in), opts()->set("fail_on", VIPS_FAIL_ON_ERROR));
    case Format::Png: break;
  }
  throw OpenError("unsupported format");
}

Raster decode_fitted(const Input& in, Format format, Size box, bool shrink, bool lenient) {
  LoadOptions options;
  options.lenient_jpeg = lenient;
  VImage image = checked(load(in, format, options));
  const Size full{image.width(), image.height()};
  if (full == box) return read_all(image);
  const Size target = fit_within(full, box);
  if (shrink) {
    LoadOptions smaller = shrink_on_load(format, full, target);
    if (smaller.jpeg_shrink > 1 || smaller.webp_scale < 1.0) {
      smaller.lenient_jpeg = lenient;
      image = checked(load(in, format, smaller));
    }
  }
  return resample(image, target);
}

}  // namespace

Raster decode_fitted_with_vips(const base::Source& source, Format format, Size box, bool shrink_on_load,
                               std::uint64_t max_held) {
  // The loaders read the file already opened, never the name again. libvips
  // calls a custom source "source_custom" in its texts: the name replaces it.
  std::string failure;
  Input in{source, failure, nullptr};
  if (format == Format::Gif) in.bytes = FirstPicture(source, max_held).gif();
  if (format == Format::Webp) in.bytes = FirstPicture(source, max_held).webp();
  const auto decode = [&](bool lenient) {
    failure.clear();
    return with_reason<OpenError>([&] { return decode_fitted(in, format, box, shrink_on_load, lenient); },
                                  "source_custom", source.name);
  };
  try {
    return decode(false);
  } catch (const OpenError& e) {
    // A file that could not be read fails with why, whatever the decoder
    // made of the bytes it did not get.
    if (!failure.empty()) throw OpenError(failure);
    // Padding between JPEG segments is the one decoder warning that loses no
    // pixels: such a file is read again without the warning level.
    if (format != Format::Jpeg ||
        std::string_view(e.what()).find("extraneous bytes before marker") == std::string_view::npos)
      throw;
  }
  try {
    return decode(true);
  } catch (const OpenError&) {
    if (!failure.empty()) throw OpenError(failure);
    throw;
  }
}

VImage open_buffer(const std::string& bytes) {
  if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size())) throw OpenError("not an image");
  return VImage::new_from_buffer(
      bytes.data(), bytes.size(), "",
      VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
}

VImage checked(VImage image) {
  check_pixel_limit(std::uint64_t(image.width()), std::uint64_t(image.height()),
                    VIPS_IMAGE_SIZEOF_PEL(image.get_image()));
  if (image.get_image()->Coding != VIPS_CODING_NONE) throw OpenError("unsupported pixel coding");
  if (image.interpretation() == VIPS_INTERPRETATION_CMYK) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR && image.format() != VIPS_FORMAT_USHORT) {
    throw OpenError("unsupported sample format (only 8 and 16 bits per channel are handled)");
  }
  if (image.bands() < 1 || image.bands() > 4) {
    throw OpenError("unsupported number of channels: " + std::to_string(image.bands()));
  }
  return image;
}

Raster read_all(const VImage& image) {
  Raster r;
  r.width = image.width();
  r.height = image.height();
  r.bands = image.bands();
  r.format = image.format();
  std::size_t size = 0;
  void* memory = image.write_to_memory(&size);
  const auto* bytes = static_cast<const unsigned char*>(memory);
  r.data.assign(bytes, bytes + size);
  g_free(memory);
  return r;
}

}  // namespace trevallion::imaging
