// The job's stages, each in a file of its own: decode_png or decode_vips
// (with resample), watermark, encode.
#include "src/imaging/thumbnail.h"

#include "src/imaging/decode_png.h"
#include "src/imaging/decode_vips.h"
#include "src/imaging/encode.h"
#include "src/imaging/errors.h"
#include "src/imaging/watermark.h"

namespace trevallion::imaging {

namespace fs = std::filesystem;

namespace {

// The box both decoders fit into: for a 4000 x 3000 picture the factors are 0.2 and about 0.27, so
// the smaller one gives 800 x 600.
constexpr Size kBox{800, 800};

// Rows go straight from the PNG reader into the resampler, so only the rows still needed are held;
// finish throws OpenError when the file gave fewer rows than its height.
Raster decode_png_fitted(const base::Source& source) {
  auto png = PngRows::open(source);
  const Size full{png->width(), png->height()};
  auto resampler = make_resampler(png->bands(), png->format(), full, fit_within(full, kBox));
  png->read([&](const unsigned char* row) { resampler->push(row); });
  return resampler->finish();
}

// An extension with no known format throws OpenError, which make turns into a "Failed to open
// image" answer.
Format format_or_fail(const fs::path& source) {
  require_started();
  const auto format = format_of(source);
  if (!format) throw OpenError(unknown_format(source));
  return *format;
}

// PNG has a decoder of its own; every other format goes through libvips, which may shrink while
// loading when the option allows it.
Raster decode(const base::Source& source, Format format, const ThumbnailOptions& options) {
  if (format == Format::Png) return decode_png_fitted(source);
  return decode_fitted_with_vips(source, format, kBox, options.shrink_on_load);
}

// The stages after `decode`, and the texts of every failure.
template <typename Decode>
std::optional<std::string> make(Decode&& decode, const fs::path& thumbnail, const WatermarkBytes& watermark) {
  // Assigned inside the try so that only decoding failures, including those of the format and
  // source checks in the lambdas, are answered as open failures.
  Raster thumb;
  try {
    thumb = decode();
  } catch (const OpenError& e) {
    return "Failed to open image: " + std::string(e.what());
  } catch (const std::bad_alloc&) {
    return std::string("Failed to open image: out of memory");
  }

  // A null watermark skips this stage, and prepare_watermark answers none for bytes that do not
  // decode, so the watermark never fails the job.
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

}  // namespace

std::optional<std::string> make_thumbnail(const base::Source& source, const fs::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options) {
  // The format is checked before the descriptor, so an unknown extension fails before check_source
  // runs.
  return make(
      [&] {
        const Format format = format_or_fail(source.name);
        check_source(source.fd);
        return decode(source, format, options);
      },
      thumbnail, watermark);
}

std::optional<std::string> make_thumbnail(const fs::path& source, const fs::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options) {
  return make(
      [&] {
        // `opened` stays alive until decode has returned, because the Source built from it carries
        // only the raw descriptor.
        const Format format = format_or_fail(source);
        const OpenedSource opened = open_source(source);
        return decode(base::Source{opened.fd.get(), opened.size, source.string()}, format, options);
      },
      thumbnail, watermark);
}

}  // namespace trevallion::imaging
