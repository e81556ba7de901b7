#pragma once
// The one copy of a file chosen from outside into a file of ours: exactly the
// size the source had when opened, at explicit offsets (the source's own
// offset neither used nor moved), in the kernel where the file systems allow
// it and by reads and writes otherwise.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/exact_read.h"

namespace base {

// A kernel copy like ::copy_file_range, and a write like ::write.
using CopyRange = ssize_t (*)(int in, off_t* in_at, int out, off_t* out_at, std::size_t len, unsigned flags);
using Write = ssize_t (*)(int fd, const void* buffer, std::size_t len);

// The calls a copy makes besides the source's own read: the system's, or a
// test's in their place.
struct CopyCalls {
  CopyRange copy_range = ::copy_file_range;
  Write write = ::write;
};

// Copies the first `source.size` bytes of `source` to `out` at its own offset
// (`out` is written from where it stands). Bytes the source gained since it
// was opened are not copied. Throws std::system_error with the errno of a
// failed call, and EndedEarly when the source ends before its size.
void copy_exact(const Source& source, int out, const CopyCalls& calls = {});

}  // namespace base
