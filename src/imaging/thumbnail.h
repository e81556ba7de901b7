#pragma once
// The thumbnail job: decode a picture, fit it into 800 x 800 with Lanczos3,
// lay the photographer's watermark into the bottom-right corner, and save it
// in the format named by the thumbnail's extension.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/exact_read.h"
#include "src/imaging/format.h"
#include "src/imaging/library.h"
#include "src/imaging/raster.h"
#include "src/imaging/resample.h"

namespace trevallion {

// The whole watermark file, shared read-only by the jobs of one import.
using WatermarkBytes = std::shared_ptr<const std::string>;

}  // namespace trevallion

namespace trevallion::imaging {

struct ThumbnailOptions {
  // Lets the JPEG decoder shrink by 2, 4 or 8, and the WebP decoder by any
  // factor, while the decoded picture stays at least twice the thumbnail in
  // both directions.
  bool shrink_on_load = true;
};

// Answers nothing on success, or "Failed to open image: {}" /
// "Failed to save thumbnail: {}" with the image library's description.
// Blocking; keeps no state; only reads `source` and writes `thumbnail`.
// start() must have been called.
std::optional<std::string> make_thumbnail(const std::filesystem::path& source, const std::filesystem::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options = {});

// The same from a file already open: read through `source.read` at explicit
// offsets, never past the size it had when opened; a file that ends before
// that fails with base::EndedEarly's text. `source.name` names it, its
// extension picking the decoder. The descriptor stays the caller's.
std::optional<std::string> make_thumbnail(const base::Source& source, const std::filesystem::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options = {});

}  // namespace trevallion::imaging
