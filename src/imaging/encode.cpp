/*
 * Writes a raster to a file in the format its path's extension names. The raster's bytes are
 * wrapped in place as a libvips image, tagged with an interpretation chosen from its band count
 * and sample width, and saved with metadata stripped. The save runs through with_reason, so a
 * libvips failure becomes a SaveError carrying the library's reason.
 */
#include "src/imaging/encode.h"

#include <vips/vips8>

#include "src/imaging/errors.h"
#include "src/imaging/format.h"
#include "src/imaging/library.h"

namespace trevallion::imaging {

namespace {

constexpr int kJpegQuality = 75;

VipsInterpretation interpretation_of(const Raster& r) {
  // One or two bands (grey, or grey with alpha) are tagged grey, three or four colour; 16-bit
  // samples pick the 16-bit interpretation of each.
  if (r.bands <= 2) return r.wide() ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  return r.wide() ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
}

}  // namespace

void encode(const Raster& r, const std::filesystem::path& path) {
  const auto format = format_of(path);
  // An extension naming no format fails here, before libvips is touched.
  if (!format) throw SaveError(unknown_format(path));
  const char* file = path.c_str();
  with_reason<SaveError>([&] {
    using vips::VImage;
    // The raster outlives the encoder: the library reads it in place.
    const VImage image = VImage::new_from_memory(const_cast<unsigned char*>(r.data.data()), r.data.size(), r.width,
                                                 r.height, r.bands, r.format)
                             .copy(VImage::option()->set("interpretation", interpretation_of(r)));
    auto strip = [] { return VImage::option()->set("strip", true); };
    switch (*format) {
      case Format::Jpeg: image.jpegsave(file, strip()->set("Q", kJpegQuality)); break;
      case Format::Png: image.pngsave(file, strip()); break;
      case Format::Gif: image.gifsave(file, strip()); break;
      case Format::Webp: image.webpsave(file, strip()->set("lossless", true)); break;
      case Format::Tiff: image.tiffsave(file, strip()); break;
    }
  });
}

}  // namespace trevallion::imaging
