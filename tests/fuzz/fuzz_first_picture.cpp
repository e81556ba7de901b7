// GIF and WebP are read up to the end of their first picture, walked by
// their blocks' and chunks' lengths: whatever the bytes, the job answers or
// fails with its own error, never reads outside what it holds, and never
// holds more than its limit. The first byte picks the format.
#include <sys/mman.h>
#include <unistd.h>

#include <vips/vips.h>

#include <cstdint>
#include <cstdlib>

#include "base/unique_fd.h"
#include "src/imaging/decode_vips.h"
#include "src/imaging/errors.h"
#include "src/imaging/library.h"

using namespace trevallion::imaging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    start();
    g_log_set_handler(
        "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    return true;
  }();
  (void)started;
  if (size < 2) return 0;
  const Format format = data[0] & 1 ? Format::Webp : Format::Gif;
  ++data;
  --size;
  // Large pictures over a few bytes only measure the decoders.
  if (VipsImage* header = vips_image_new_from_buffer(data, size, "", nullptr)) {
    const bool large = std::uint64_t(vips_image_get_width(header)) * vips_image_get_height(header) > (1u << 20);
    g_object_unref(header);
    if (large) return 0;
  }
  vips_error_clear();

  const base::UniqueFd fd(::memfd_create("input", MFD_CLOEXEC));
  if (!fd || base::write_all(fd.get(), data, size) != 0) std::abort();
  const base::Source source{fd.get(), size, format == Format::Gif ? "input.gif" : "input.webp"};
  try {
    decode_fitted_with_vips(source, format, {64, 64}, true, 64u << 10);
  } catch (const OpenError&) {
  } catch (const vips::VError&) {
  }
  vips_error_clear();
  return 0;
}
