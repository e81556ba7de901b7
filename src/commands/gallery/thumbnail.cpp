// The thumbnail job: decode (thumbnail_png, thumbnail_io), fit into the box
// (thumbnail_resample), watermark (thumbnail_watermark), save.
#include "src/commands/gallery/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "src/commands/gallery/thumbnail_io.h"
#include "src/commands/gallery/thumbnail_png.h"
#include "src/commands/gallery/thumbnail_resample.h"
#include "src/commands/gallery/thumbnail_watermark.h"

namespace trevallion::gallery {

namespace fs = std::filesystem;
using namespace imaging;

namespace {

constexpr Size kBox{800, 800};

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

Raster decode_fitted(const fs::path& source, Format format, const ThumbnailOptions& options, bool lenient) {
  if (format == Format::Png) {
    if (auto png = PngRows::open_file(source)) {
      const Size full{png->width(), png->height()};
      auto resampler = make_resampler(png->bands(), png->format(), full, fit_within(full, kBox));
      png->read([&](const unsigned char* row) { resampler->push(row); });
      return resampler->finish();
    }
  }
  LoadOptions load;
  load.lenient_jpeg = lenient;
  vips::VImage image = checked(open_file(source, format, load));
  const Size full{image.width(), image.height()};
  if (full == kBox) return read_all(image);
  const Size target = fit_within(full, kBox);
  if (options.shrink_on_load) {
    LoadOptions smaller = shrink_on_load(format, full, target);
    if (smaller.jpeg_shrink > 1 || smaller.webp_scale < 1.0) {
      smaller.lenient_jpeg = lenient;
      image = checked(open_file(source, format, smaller));
    }
  }
  return resample(image, target);
}

}  // namespace

Size fit_within(Size source, Size box) {
  const double factor = std::min(double(box.width) / source.width, double(box.height) / source.height);
  const auto side = [&](int n) { return std::max(1, int(std::round(n * factor))); };
  return {side(source.width), side(source.height)};
}

std::optional<std::string> make_thumbnail(const fs::path& source, const fs::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options) {
  Raster thumb;
  try {
    start_library();
    const auto format = format_of(source);
    if (!format) throw OpenError(unknown_format(source));
    try {
      thumb = decode_fitted(source, *format, options, false);
    } catch (const OpenError& e) {
      // Padding between JPEG segments is the one decoder warning that loses no
      // pixels: such a file is read again without the warning level.
      if (*format != Format::Jpeg ||
          std::string_view(e.what()).find("extraneous bytes before marker") == std::string_view::npos)
        throw;
      thumb = decode_fitted(source, *format, options, true);
    }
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
