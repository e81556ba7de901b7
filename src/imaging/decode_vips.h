#pragma once
// JPEG, GIF, WebP and TIFF through libvips' loaders, with the decoders' own
// reduction where it keeps the picture at least twice the target; and the
// watermark, whose format is found from its bytes.
#include <filesystem>
#include <string>

#include <vips/vips8>

#include "src/imaging/format.h"
#include "src/imaging/raster.h"

namespace trevallion::imaging {

// Decodes the picture in `fd`, read with `read`, and fits it into `box`.
// GIF and WebP are read whole first, at the size the file has then; one that
// ends before fails with its own text. `source` names the file in error
// texts. Throws OpenError with libvips' reason.
Raster decode_fitted_with_vips(int fd, const std::filesystem::path& source, Format format, Size box,
                               bool shrink_on_load, ReadAt read);

// Opens an in-memory file, its format found from its signature. Nothing is
// decoded until the pixels are asked for. Throws OpenError, or vips::VError
// with the reason left in libvips.
vips::VImage open_buffer(const std::string& bytes);

// Checks the header against the pixel limit and the layouts the job handles
// (1 to 4 channels of 8 or 16 bits); CMYK becomes sRGB. Throws OpenError, or
// vips::VError with the reason left in libvips.
vips::VImage checked(vips::VImage image);

// The whole picture in memory, as the file stores it.
Raster read_all(const vips::VImage& image);

}  // namespace trevallion::imaging
