#pragma once
// Lanczos3 resampling to an exact size, reduction and enlargement alike, in one
// top-to-bottom pass over the decoded rows.
//
// Our own: libvips enlarges with bicubic, not Lanczos, and its 8- and 16-bit
// reductions round their weights so that a flat picture does not stay flat
// (opaque alpha 255 became 253 from about 9x); here the weights of every output
// sample sum to one and are applied in floating point.
#include <memory>

#include <vips/vips8>

#include "src/imaging/raster.h"

namespace trevallion::imaging {

// The fitting rule: the smaller of the two factors, both sides rounded half
// away from zero, at least 1.
Size fit_within(Size source, Size box);

// Takes the decoded rows top to bottom (interleaved samples in host byte
// order) and keeps only the rows still needed, never the whole picture.
class RowResampler {
 public:
  virtual ~RowResampler() = default;
  virtual void push(const VipsPel* row) = 0;
  // Throws OpenError when fewer rows came than the picture has.
  virtual Raster finish() = 0;
};

// For `bands` (1 to 4) channels of 8 or 16 bits.
std::unique_ptr<RowResampler> make_resampler(int bands, VipsBandFormat format, Size in, Size out);

// Decodes `image` (8 or 16 bits, 1 to 4 channels) row by row and resamples it
// to `target`; keeps only the rows still needed, never the whole picture.
// A libvips failure throws vips::VError, with the reason left to the caller.
Raster resample(const vips::VImage& image, Size target);

}  // namespace trevallion::imaging
