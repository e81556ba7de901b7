/*
 * Decides what a source path is and whether it may be read. The format comes from the lower-cased
 * extension alone. Opening goes through base::open_regular_file, and then the same stat-based
 * refusals as check_source apply. check_pixel_limit stands apart: it takes a picture's dimensions
 * once a header gives them.
 */
#include "src/imaging/format.h"

#include <sys/stat.h>

#include <cctype>

#include "base/regular_file.h"
#include "src/imaging/errors.h"

namespace trevallion::imaging {

namespace fs = std::filesystem;

namespace {

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  // extension() keeps the leading dot: "A.JPG" gives ".JPG", then "jpg".
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

std::optional<Format> format_of(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return Format::Jpeg;
  if (ext == "png") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::Webp;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  return std::nullopt;
}

std::string unknown_format(const fs::path& path) {
  if (lower_extension(path).empty()) return "the file name has no extension naming an image format";
  // The lower-cased extension was not empty, so the real one has a dot to drop with substr(1).
  return "the extension `" + path.extension().string().substr(1) + "` names no supported image format";
}

void check_pixel_limit(std::uint64_t width, std::uint64_t height, std::uint64_t pel) {
  // Divided rather than multiplied, so that no product overflows.
  if (height != 0 && pel != 0 && width > kMaxDecodedBytes / pel / height) {
    throw OpenError("the image is " + std::to_string(width) + " x " + std::to_string(height) + " with " +
                    std::to_string(pel) + " bytes per pixel, over the limit of " + std::to_string(kMaxDecodedBytes) +
                    " bytes");
  }
}

namespace {

// Why a file opened as a source is no picture to read, or nothing.
const char* refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "the file is empty";
  return nullptr;
}

}  // namespace

OpenedSource open_source(const fs::path& path) {
  base::RegularFile file = base::open_regular_file(path.c_str());
  switch (file.failure) {
    case base::RegularFile::Failure::Open: throw OpenError(base::errno_text(file.error));
    case base::RegularFile::Failure::Examine: throw OpenError("the file cannot be examined");
    case base::RegularFile::Failure::NotRegular:
    // A file that is not regular is left to refusal below, so it gets the same text as
    // check_source gives.
    case base::RegularFile::Failure::None: break;
  }
  if (const char* why = refusal(file.st)) throw OpenError(why);
  return {std::move(file.fd), std::uint64_t(file.st.st_size)};
}

void check_source(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw OpenError("the file cannot be examined");
  if (const char* why = refusal(st)) throw OpenError(why);
}

}  // namespace trevallion::imaging
