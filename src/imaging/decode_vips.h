#pragma once
// JPEG, GIF, WebP and TIFF through libvips' loaders, with the decoders' own
// reduction where it keeps the picture at least twice the target; and the
// watermark, whose format is found from its bytes.
#include <cstdint>
#include <string>

#include <vips/vips8>

#include "base/exact_read.h"
#include "src/imaging/format.h"
#include "src/imaging/raster.h"

namespace trevallion::imaging {

// Decodes the picture in `source` and fits it into `box`. JPEG and TIFF are
// streamed from the file; of a GIF or WebP only the bytes up to the end of its
// first picture are read first (their decoders need them whole), at most
// `max_held` bytes. A file that ends before the size
// it had when opened fails with base::EndedEarly's text. Throws OpenError,
// with libvips' reason when the decoder fails.
Raster decode_fitted_with_vips(const base::Source& source, Format format, Size box, bool shrink_on_load,
                               std::uint64_t max_held = kMaxDecodedBytes);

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
