#pragma once
// PNG decoding with libspng, for every layout. Before the decoder sees the
// file, its chunks are walked: one whose declared length runs past the end of
// the file fails at once, so a small file cannot ask for a large allocation.
// The rows are decoded on a thread of their own and handed to the caller
// through a bounded queue; after the last row the remaining chunks are read,
// so that every image data CRC is checked.
//
// The samples are as libvips gives them: 1, 2 and 4-bit grey and palettes
// widened to 8 bits, palettes to RGB, a transparency chunk to an alpha
// channel, 16 bits in host byte order; no gamma or colour profile applied.
//
// 1, 2 and 4-bit grey is asked of libspng packed and widened here, a byte at a
// time through a table: libspng widens it sample by sample, three quarters of
// the 6.6 s a 23170 x 23170 1-bit picture's thumbnail took; with the table it
// takes 1.3 s, with the same samples.
// Interlaced, the whole picture is held packed: an eighth of its size at 1 bit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <vips/vips.h>

#include "base/exact_read.h"

namespace trevallion::imaging {

class PngRows {
 public:
  // Reads the header. Throws OpenError for a damaged or unreadable file, or a
  // picture over the pixel limit; a file that ends before the size it had
  // when opened fails with the layer's text. `source.fd` stays the caller's
  // and must outlive the reader.
  static std::unique_ptr<PngRows> open(const base::Source& source);
  // The same for a file in memory; `bytes` must outlive the reader.
  static std::unique_ptr<PngRows> open_bytes(std::string_view bytes);

  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  int width() const { return int(width_); }
  int height() const { return int(height_); }
  int bands() const { return bands_; }
  VipsBandFormat format() const { return wide_ ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR; }

  // Calls `take` with each row, top to bottom. Throws OpenError for damaged
  // image data and passes on whatever `take` throws; either way no thread is
  // left running. Once only.
  void read(const std::function<void(const unsigned char* row)>& take);

  struct Source;  // where the bytes come from
  struct Decoder;

 private:
  explicit PngRows(std::unique_ptr<Source> source);
  void read_header();
  void read_interlaced(const std::function<void(const unsigned char* row)>& take);

  std::unique_ptr<Source> source_;
  std::unique_ptr<Decoder> decoder_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int bands_ = 0;
  bool wide_ = false;
  bool interlaced_ = false;
  int packed_depth_ = 0;  // 1, 2 or 4: grey rows asked packed and widened here
  int spng_format_ = 0;
  int spng_flags_ = 0;
};

}  // namespace trevallion::imaging
