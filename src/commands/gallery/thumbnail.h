#pragma once
// The thumbnail job: decode a picture, fit it into 800 x 800 with Lanczos3,
// lay the photographer's watermark into the bottom-right corner, and save it
// in the format named by the thumbnail's extension.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace trevallion::gallery {

// The whole watermark file, shared read-only by the jobs of one import.
using WatermarkBytes = std::shared_ptr<const std::string>;

struct ThumbnailOptions {
  // Lets the JPEG decoder shrink by 2, 4 or 8, and the WebP decoder by any
  // factor, while the decoded picture stays at least twice the thumbnail in
  // both directions.
  bool shrink_on_load = true;
};

// Answers nothing on success, or "Failed to open image: {}" /
// "Failed to save thumbnail: {}" with the image library's description.
// Blocking; keeps no state; only reads `source` and writes `thumbnail`.
std::optional<std::string> make_thumbnail(const std::filesystem::path& source, const std::filesystem::path& thumbnail,
                                          const WatermarkBytes& watermark, ThumbnailOptions options = {});

// The fitting rule: the smaller of the two factors, both sides rounded half
// away from zero, at least 1.
struct Size {
  int width;
  int height;
  bool operator==(const Size&) const = default;
};
Size fit_within(Size source, Size box);

// The largest decoded picture, in bytes of pixel data.
inline constexpr unsigned long long kMaxDecodedBytes = 512ull * 1024 * 1024;

}  // namespace trevallion::gallery
