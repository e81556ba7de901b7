#pragma once
// Decoding and saving for the thumbnail job: formats by extension, the
// loaders' options, the header checks, and the encoders' settings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <vips/vips8>

#include "src/commands/gallery/thumbnail_raster.h"

namespace trevallion::gallery::imaging {

// Fill "Failed to open image: {}" and "Failed to save thumbnail: {}".
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SaveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Format { Jpeg, Png, Gif, Webp, Tiff };

// Starts the image library once per process; throws OpenError when it cannot.
void start_library();

std::optional<Format> format_of(const std::filesystem::path& path);
std::string unknown_format(const std::filesystem::path& path);

// The library's text of a failure, on one line; clears its error buffer.
std::string describe(const vips::VError& error);

struct LoadOptions {
  int jpeg_shrink = 1;        // 1, 2, 4 or 8
  double webp_scale = 1.0;    // (0, 1]
  bool lenient_jpeg = false;  // tolerate the decoder's warnings (not truncation)
};

// Only regular files with content reach the decoders: a pipe would block and
// an empty file is not mapped safely. Throws OpenError.
void require_regular_file(const std::filesystem::path& path);

// Throws OpenError when a picture of that size is over kMaxDecodedBytes.
void check_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// Opens a regular, non-empty file for one top-to-bottom pass. Nothing is
// decoded until the pixels are asked for; damaged data fails then.
vips::VImage open_file(const std::filesystem::path& path, Format format, const LoadOptions& options = {});
// Opens an in-memory file, its format found from its signature.
vips::VImage open_buffer(const std::string& bytes);

// Checks the header against the pixel limit and the layouts the job handles
// (1 to 4 channels of 8 or 16 bits); CMYK becomes sRGB.
vips::VImage checked(vips::VImage image);

// The whole picture in memory, as the file stores it.
Raster read_all(const vips::VImage& image);

// Writes in the format of the path's extension; throws SaveError.
void save(const Raster& raster, const std::filesystem::path& path);

}  // namespace trevallion::gallery::imaging
