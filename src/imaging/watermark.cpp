#include "src/imaging/watermark.h"

#include <algorithm>

#include "src/imaging/decode_vips.h"
#include "src/imaging/errors.h"
#include "src/imaging/library.h"
#include "src/imaging/resample.h"

namespace trevallion::imaging {

namespace {

struct Rgba {
  unsigned char r, g, b, a;
};

unsigned to8(unsigned v, bool wide) { return wide ? (v + 128) / 257 : v; }

Rgba pixel_rgba8(const Raster& r, int x, int y) {
  const std::size_t i = (std::size_t(y) * r.width + x) * r.bands;
  auto c = [&](int b) { return static_cast<unsigned char>(to8(r.get(i + b), r.wide())); };
  switch (r.bands) {
    case 1: return {c(0), c(0), c(0), 255};
    case 2: return {c(0), c(0), c(0), c(1)};
    case 3: return {c(0), c(1), c(2), 255};
    default: return {c(0), c(1), c(2), c(3)};
  }
}

void store_rgba8(Raster& r, int x, int y, Rgba p) {
  const std::size_t i = (std::size_t(y) * r.width + x) * r.bands;
  const unsigned k = r.wide() ? 257 : 1;
  const unsigned luma = (2126u * p.r + 7152u * p.g + 722u * p.b + 5000u) / 10000u;
  switch (r.bands) {
    case 1: r.set(i, luma * k); break;
    case 2:
      r.set(i, luma * k);
      r.set(i + 1, p.a * k);
      break;
    case 3:
      r.set(i, p.r * k);
      r.set(i + 1, p.g * k);
      r.set(i + 2, p.b * k);
      break;
    default:
      r.set(i, p.r * k);
      r.set(i + 1, p.g * k);
      r.set(i + 2, p.b * k);
      r.set(i + 3, p.a * k);
      break;
  }
}

unsigned char cut255(float v) {
  const float s = v * 255.0f;
  if (!(s > 0.0f)) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<unsigned char>(s);
}

// Source-over of one watermark pixel onto one thumbnail pixel, in single
// precision; none when the result has no coverage (the pixel stays as it is).
// Where the exact result is a whole value (an opaque thumbnail stays opaque, a
// colour laid over itself stays that colour, anything over a clear pixel is the
// watermark's) it is taken as such: the rounding of the single-precision terms
// would otherwise cut it one level lower.
std::optional<Rgba> over(Rgba w, Rgba t) {
  if (t.a == 0) return w;
  const float aw = w.a / 255.0f;
  const float at = t.a / 255.0f;
  const float a = aw + at - aw * at;
  if (a == 0.0f) return std::nullopt;
  auto channel = [&](unsigned char cw, unsigned char ct) {
    if (cw == ct) return ct;
    const float fw = cw / 255.0f;
    const float ft = ct / 255.0f;
    return cut255((fw * aw + ft * at * (1.0f - aw)) / a);
  };
  const unsigned char alpha = t.a == 255 ? 255 : cut255(a);
  return Rgba{channel(w.r, t.r), channel(w.g, t.g), channel(w.b, t.b), alpha};
}

}  // namespace

std::optional<Raster> prepare_watermark(const std::string& bytes, Size thumb) {
  const int target_w = int(thumb.width * 0.25);
  if (target_w == 0) return std::nullopt;
  try {
    // Its reason is not wanted: a watermark that does not decode is skipped.
    Shared shared;
    const vips::VImage image = checked(open_buffer(bytes));
    const int ww = image.width();
    const int wh = image.height();
    const int target_h = int(wh * (double(target_w) / double(ww)));
    if (target_h == 0) return std::nullopt;
    const Size target{target_w, target_h};
    if (Size{ww, wh} == target) return read_all(image);
    return resample(image, fit_within({ww, wh}, target));
  } catch (const OpenError&) {
    return std::nullopt;
  } catch (const vips::VError&) {
    return std::nullopt;
  }
}

void lay_watermark(Raster& thumb, const Raster& mark) {
  const int mx = int(thumb.width * 0.05);
  const int my = int(thumb.height * 0.05);
  const int x0 = std::max(0, thumb.width - mx - mark.width);
  const int y0 = std::max(0, thumb.height - my - mark.height);
  for (int y = 0; y < mark.height && y0 + y < thumb.height; ++y) {
    for (int x = 0; x < mark.width && x0 + x < thumb.width; ++x) {
      const Rgba w = pixel_rgba8(mark, x, y);
      if (w.a == 0) continue;
      if (w.a == 255) {
        store_rgba8(thumb, x0 + x, y0 + y, w);
        continue;
      }
      if (auto p = over(w, pixel_rgba8(thumb, x0 + x, y0 + y))) store_rgba8(thumb, x0 + x, y0 + y, *p);
    }
  }
}

}  // namespace trevallion::imaging
