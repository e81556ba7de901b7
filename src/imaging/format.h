#pragma once
// What a source file is: its format by extension, a regular file with content,
// and a size within the pixel limit; and how it is read.
#include <sys/types.h>

#include <cstddef>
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

// Opens a regular, non-empty file for reading: a pipe would block and an empty
// file holds no picture. Throws OpenError.
base::UniqueFd open_source(const std::filesystem::path& path);

// The same refusals for a file already open. Throws OpenError.
void check_source(int fd);

// A read at an explicit offset, as pread(2) answers it.
using ReadAt = ssize_t (*)(int fd, void* buffer, std::size_t length, off_t at);

}  // namespace trevallion::imaging
