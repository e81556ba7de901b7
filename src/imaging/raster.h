/*
 * A picture as width × height × bands samples of one or two bytes each. get and set index samples,
 * not bytes. They read and write 16-bit samples in the machine's byte order through memcpy, so the
 * byte vector needs no particular alignment.
 */
#pragma once
// A decoded picture held in memory: rows of interleaved 8- or 16-bit samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vips/vips.h>

namespace trevallion::imaging {

struct Size {
  int width;
  int height;
  bool operator==(const Size&) const = default;
};

struct Raster {
  int width = 0;
  int height = 0;
  int bands = 0;
  VipsBandFormat format = VIPS_FORMAT_UCHAR;
  std::vector<unsigned char> data;

  bool wide() const { return format == VIPS_FORMAT_USHORT; }
  int sample_size() const { return wide() ? 2 : 1; }
  unsigned get(std::size_t i) const {
    if (wide()) {
      std::uint16_t v;
      std::memcpy(&v, data.data() + i * 2, 2);
      return v;
    }
    return data[i];
  }
  void set(std::size_t i, unsigned v) {
    if (wide()) {
      const auto s = static_cast<std::uint16_t>(v);
      std::memcpy(data.data() + i * 2, &s, 2);
    } else {
      data[i] = static_cast<unsigned char>(v);
    }
  }
};

}  // namespace trevallion::imaging
