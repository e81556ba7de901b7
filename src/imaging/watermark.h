#pragma once
// The photographer's watermark: decoded from its bytes, scaled for one
// thumbnail and laid into its bottom-right corner.
//
// The compositing is our own: its formula is source-over in exact single
// precision with the results cut, not the library's blending.
#include <optional>
#include <string>

#include "src/imaging/raster.h"

namespace trevallion::imaging {

// The watermark scaled for a thumbnail of `thumb` size; none when the bytes do
// not decode or a target side is 0.
std::optional<Raster> prepare_watermark(const std::string& bytes, Size thumb);

// Lays `mark` onto `thumb` at 5 % margins from the right and bottom edges.
void lay_watermark(Raster& thumb, const Raster& mark);

}  // namespace trevallion::imaging
