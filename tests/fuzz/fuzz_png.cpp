// The thumbnail job's PNG decoder: whatever the bytes, it answers or fails
// with its own error, and when both it and libvips decode a file they give the
// same samples. libvips counts only when it
// decoded without a warning: after some damage it warns and answers a black
// picture.
#include <vips/vips.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/imaging/decode_png.h"
#include "src/imaging/errors.h"
#include "src/imaging/library.h"

using namespace trevallion::imaging;

namespace {
bool warned = false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    start();
    g_log_set_handler(
        "VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { warned = true; }, nullptr);
    return true;
  }();
  (void)started;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string ours;
  try {
    auto rows = PngRows::open_bytes(bytes);
    const std::size_t row_size =
        std::size_t(rows->width()) * rows->bands() * (rows->format() == VIPS_FORMAT_USHORT ? 2 : 1);
    // Large headers over a few bytes only measure the allocator.
    if (row_size * std::size_t(rows->height()) > (std::size_t(8) << 20)) return 0;
    rows->read([&](const unsigned char* row) { ours.append(reinterpret_cast<const char*>(row), row_size); });
  } catch (const OpenError&) {
    return 0;
  }

  warned = false;
  VipsImage* image = nullptr;
  if (vips_pngload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &image, "fail_on", VIPS_FAIL_ON_ERROR,
                          nullptr) != 0) {
    vips_error_clear();
    return 0;
  }
  std::size_t length = 0;
  void* theirs = vips_image_write_to_memory(image, &length);
  g_object_unref(image);
  if (!theirs || warned) {
    vips_error_clear();
    g_free(theirs);
    return 0;
  }
  const bool same = length == ours.size() && std::memcmp(theirs, ours.data(), length) == 0;
  g_free(theirs);
  if (!same) {
    std::fprintf(stderr, "oracle: %zu bytes from the reader, %zu from libvips, not the same\n", ours.size(), length);
    std::abort();
  }
  return 0;
}
