#pragma once
// Internal to upload_pictures: the calls an import makes on the file layer,
// handed in by the caller. The command uses the system's; a test hands in its
// own to change a source once opened, force the read/write path of the copy,
// feed short reads or interruptions, fail a flush, or watch a job.
#include <filesystem>
#include <optional>
#include <string>

#include <asio/thread_pool.hpp>

#include "base/atomic_file.h"
#include "base/exact_copy.h"
#include "base/exact_read.h"
#include "base/regular_file.h"
#include "src/commands/args.h"
#include "src/imaging/thumbnail.h"

namespace trevallion::gallery {

// The system's thumbnail job: `source` made into `out`.
std::optional<std::string> make_thumbnail(const base::Source& source, const std::filesystem::path& out,
                                          const WatermarkBytes& watermark);

struct ImportCalls {
  // Opens a source or the watermark copy; the size in its `st` is the one read.
  base::RegularFile (*open)(const char* path) = base::open_regular_file;
  // Every read of what was opened: the copy's, the job's, the watermark's.
  base::ReadAt read = base::Source{}.read;
  // The copy's other calls.
  base::CopyCalls copy;
  // What puts the copies, the thumbnails and their names on disk.
  base::DiskSync sync;
  std::optional<std::string> (*make_thumbnail)(const base::Source& source, const std::filesystem::path& out,
                                               const WatermarkBytes& watermark) = gallery::make_thumbnail;
};

}  // namespace trevallion::gallery

namespace trevallion::commands {

// upload_pictures with the file layer's calls `calls`.
std::string upload_pictures_with(shell::AppHandle& app, const Args& args, asio::thread_pool& blocking,
                                 const gallery::ImportCalls& calls);

}  // namespace trevallion::commands
