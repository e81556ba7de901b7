#include "src/imaging/decode_vips.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "src/imaging/errors.h"
#include "src/imaging/library.h"
#include "src/imaging/resample.h"

namespace trevallion::imaging {

namespace fs = std::filesystem;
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
// the file is opened again nor the descriptor's offset moved.
struct Reader {
  int fd;
  ReadAt read;
  gint64 size;
  gint64 at = 0;
};

gint64 read_at(VipsSourceCustom*, void* buffer, gint64 length, gpointer user) {
  auto* r = static_cast<Reader*>(user);
  for (;;) {
    const ssize_t n = r->read(r->fd, buffer, std::size_t(length), off_t(r->at));
    if (n >= 0) {
      r->at += n;
      return n;
    }
    if (errno != EINTR) return -1;
  }
}

gint64 seek_to(VipsSourceCustom*, gint64 offset, int whence, gpointer user) {
  auto* r = static_cast<Reader*>(user);
  const gint64 to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? r->at + offset : r->size + offset;
  if (to < 0) return -1;
  return r->at = to;
}

gint64 size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OpenError(base::errno_text(errno));
  return st.st_size;
}

// The file a load reads: streamed from the descriptor, or (for the loaders
// that hold the whole file anyway) its bytes, read once for every load.
struct Input {
  int fd;
  ReadAt read;
  std::shared_ptr<VipsBlob> bytes;
};

// A source of its own for each load; the reader lives as long as the source.
vips::VSource source_of(const Input& in) {
  if (in.bytes) return vips::VSource(vips_source_new_from_blob(in.bytes.get()));
  const gint64 size = size_of(in.fd);
  VipsSourceCustom* custom = vips_source_custom_new();
  auto* reader = new Reader{in.fd, in.read, size};
  g_object_set_data_full(G_OBJECT(custom), "trevallion-reader", reader,
                         [](gpointer r) { delete static_cast<Reader*>(r); });
  g_signal_connect(custom, "read", G_CALLBACK(read_at), reader);
  g_signal_connect(custom, "seek", G_CALLBACK(seek_to), reader);
  return vips::VSource(VIPS_SOURCE(custom));
}

// The whole file at explicit offsets, exactly the size it had when examined:
// a file that ends before that fails here, before any decoder sees it. Held
// in memory like decoded pixels, so within the same limit.
std::shared_ptr<VipsBlob> read_whole(int fd, ReadAt read, const fs::path& source) {
  const auto size = std::uint64_t(size_of(fd));
  if (size > kMaxDecodedBytes) {
    throw OpenError("the file is " + std::to_string(size) + " bytes, over the limit of " +
                    std::to_string(kMaxDecodedBytes) + " bytes read into memory");
  }
  auto* data = static_cast<unsigned char*>(g_try_malloc(std::max<std::size_t>(size, 1)));
  if (!data) throw std::bad_alloc();
  std::shared_ptr<VipsBlob> blob(vips_blob_new(
                                     [](void* bytes, void*) -> int {
                                       g_free(bytes);
                                       return 0;
                                     },
                                     data, size),
                                 [](VipsBlob* b) { vips_area_unref(VIPS_AREA(b)); });
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, std::size_t(size - done), off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OpenError(base::errno_text(errno));
    if (n == 0) {
      throw OpenError(source.string() + " ended after " + std::to_string(done) + " of the " + std::to_string(size) +
                      " bytes it had when opened");
    }
    done += std::uint64_t(n);
  }
  return blob;
}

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

Raster decode_fitted_with_vips(int fd, const fs::path& source, Format format, Size box, bool shrink_on_load,
                               ReadAt read) {
  // The loaders read the file already opened, never the name again. libvips
  // calls a custom source "source_custom" in its texts: the name replaces it.
  Input in{fd, read, nullptr};
  if (format == Format::Gif || format == Format::Webp) in.bytes = read_whole(fd, read, source);
  const auto decode = [&](bool lenient) {
    return with_reason<OpenError>([&] { return decode_fitted(in, format, box, shrink_on_load, lenient); },
                                  "source_custom", source.string());
  };
  try {
    return decode(false);
  } catch (const OpenError& e) {
    // Padding between JPEG segments is the one decoder warning that loses no
    // pixels: such a file is read again without the warning level.
    if (format != Format::Jpeg ||
        std::string_view(e.what()).find("extraneous bytes before marker") == std::string_view::npos)
      throw;
    return decode(true);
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
