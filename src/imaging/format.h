#pragma once
// What a source file is: its format by extension, a regular file with content,
// and a size within the pixel limit; opening it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace trevallion::imaging {

enum class Format { Jpeg, Png, Gif, Webp, Tiff };

std::optional<Format> format_of(const std::filesystem::path& path);
std::string unknown_format(const std::filesystem::path& path);

// The largest decoded picture, in bytes of pixel data.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;

// Throws OpenError when a picture of that size is over kMaxDecodedBytes.
void check_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// A file opened by name, and its size then.
struct OpenedSource {
  base::UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens a regular, non-empty file for reading: a pipe would block and an empty
// file holds no picture. Throws OpenError.
OpenedSource open_source(const std::filesystem::path& path);

// The same refusals for a file already open. Throws OpenError.
void check_source(int fd);

}  // namespace trevallion::imaging
