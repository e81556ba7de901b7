// The job's stages, each in a file of its own: decode_png or decode_vips
// (with resample), watermark, encode.
#include "src/imaging/thumbnail.h"

#include <unistd.h>

#include "src/imaging/decode_png.h"
#include "src/imaging/decode_vips.h"
#include "src/imaging/encode.h"
#include "src/imaging/errors.h"
#include "src/imaging/watermark.h"

namespace trevallion::imaging {

namespace fs = std::filesystem;

namespace {

constexpr Size kBox{800, 800};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Raster decode_png_fitted(int fd) {
  auto png = PngRows::open_descriptor(fd);
  const Size full{png->width(), png->height()};
  auto resampler = make_resampler(png->bands(), png->format(), full, fit_within(full, kBox));
  png->read([&](const unsigned char* row) { resampler->push(row); });
  return resampler->finish();
}

Raster decode(const fs::path& source, const ThumbnailOptions& options) {
  require_started();
  const auto format = format_of(source);
  if (!format) throw OpenError(unknown_format(source));
  const Descriptor fd(open_source(source));
  if (*format == Format::Png) return decode_png_fitted(fd.get());
  return decode_fitted_with_vips(fd.get(), source, *format, kBox, options.shrink_on_load);
}

}  // namespace

std::optional<std::string> make_thumbnail(const fs::path& source, const fs::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options) {
  Raster thumb;
  try {
    thumb = decode(source, options);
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
    encode(thumb, thumbnail);
  } catch (const SaveError& e) {
    return "Failed to save thumbnail: " + std::string(e.what());
  } catch (const std::bad_alloc&) {
    return std::string("Failed to save thumbnail: out of memory");
  }
  return std::nullopt;
}

}  // namespace trevallion::imaging
