#include "src/imaging/format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "src/imaging/errors.h"

namespace trevallion::imaging {

namespace fs = std::filesystem;

namespace {

std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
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

int open_source(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OpenError(std::system_category().message(errno));
  struct stat st {};
  const char* refusal = nullptr;
  if (::fstat(fd, &st) != 0) {
    refusal = "the file cannot be examined";
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (st.st_size == 0) {
    refusal = "the file is empty";
  }
  if (refusal) {
    ::close(fd);
    throw OpenError(refusal);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace trevallion::imaging
