#pragma once
// Internal to upload_pictures: the copy of a source into its original, and
// the calls it and the thumbnail job make, which tests replace to change a
// source once opened, force the read/write path, feed short reads or
// interruptions, or watch a job.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/regular_file.h"
#include "src/imaging/thumbnail.h"

namespace trevallion::gallery {

struct ImportCalls {
  // Opens a source; the size in its `st` is the one copied.
  base::RegularFile (*open)(const char* path);
  ssize_t (*copy_file_range)(int in, off_t* in_at, int out, off_t* out_at, std::size_t len, unsigned flags);
  ssize_t (*pread)(int fd, void* buffer, std::size_t len, off_t at);
  ssize_t (*write)(int fd, const void* buffer, std::size_t len);
  // From the source open in `fd` (named `source`), read at its own offsets.
  std::optional<std::string> (*make_thumbnail)(int fd, const std::filesystem::path& source,
                                               const std::filesystem::path& out, const WatermarkBytes& watermark);
};

// The system's calls and make_thumbnail.
ImportCalls system_import_calls();

// The calls upload_pictures makes; a test sets them before a call and puts
// the system's back after it.
ImportCalls& import_calls();

// Copies the first `size` bytes of `in` to `out`: in the kernel where the file
// systems allow it, by reads and writes otherwise. `in` is read at explicit
// offsets, its own offset neither used nor moved. Bytes the source gained
// since `size` was taken are not copied. Throws
// std::system_error for a failed call, and ShortSource when the source ends
// before `size`.
struct ShortSource {
  off_t copied;
  off_t size;
};
void copy_exact(int in, int out, off_t size);

}  // namespace trevallion::gallery
