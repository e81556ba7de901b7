#pragma once
// Writing a thumbnail in the format named by its path's extension.
#include <filesystem>

#include "src/imaging/raster.h"

namespace trevallion::imaging {

// JPEG at quality 75, PNG with the encoder's defaults, GIF as one frame, WebP
// lossless; no metadata. Throws SaveError with libvips' reason.
void encode(const Raster& raster, const std::filesystem::path& path);

}  // namespace trevallion::imaging
