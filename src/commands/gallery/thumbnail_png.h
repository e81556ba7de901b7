#pragma once
// PNG decoding for the thumbnail job, beside libvips' loader (which reads
// through libpng on one thread). The image data is one deflate stream that
// cannot be split: here one thread reads the chunks and checks their CRCs, a
// second inflates the stream, and the caller's thread unfilters the rows and
// hands them on, so the inflating is the only part that runs alone.
//
// Handles non-interlaced 8- and 16-bit grey, grey with alpha, RGB and RGBA
// without a transparency chunk: the layouts photographs come in. For any
// other layout, or a header it does not take, `open` answers nothing and the
// file is left to libvips, whose texts then say what is wrong with it. The
// samples are the file's own, as libvips gives them: no gamma or colour
// profile is applied.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <vips/vips.h>

namespace trevallion::gallery::imaging {

class PngRows {
 public:
  // Reads the signature and the chunks up to the image data. Answers nothing
  // for a file left to libvips; throws OpenError when the file cannot be read
  // or the picture is over the pixel limit.
  static std::unique_ptr<PngRows> open_file(const std::filesystem::path& path);
  // The same for a file in memory; `bytes` must outlive the reader.
  static std::unique_ptr<PngRows> open_bytes(std::string_view bytes);

  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  int width() const { return int(width_); }
  int height() const { return int(height_); }
  int bands() const { return channels_; }
  VipsBandFormat format() const { return depth_ == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR; }

  // Calls `take` with each row, top to bottom, as interleaved samples in host
  // byte order. Throws OpenError for damaged or missing image data, and
  // passes on whatever `take` throws; either way no thread is left running.
  // Once only.
  void read(const std::function<void(const unsigned char* row)>& take);

  struct Stream;  // the buffered file

 private:
  explicit PngRows(std::unique_ptr<Stream> stream);
  static std::unique_ptr<PngRows> open(std::unique_ptr<Stream> stream);

  std::unique_ptr<Stream> stream_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  int channels_ = 0;
  int depth_ = 0;
  std::uint32_t first_data_length_ = 0;  // of the first image data chunk
};

}  // namespace trevallion::gallery::imaging
