// The metadata.json record: whatever the reader accepts, the writer writes
// in a form the reader takes back to the same record, and the request
// reader never fails but with its own error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"
#include "src/commands/gallery/records.h"

using namespace trevallion;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    gallery::request_from_json(v);
  } catch (const json::Error&) {
  }
  gallery::Gallery g;
  try {
    g = gallery::gallery_from_json(v);
  } catch (const json::Error&) {
    return 0;
  }
  const std::string written = json::to_pretty(gallery::to_json(g));
  std::string again;
  try {
    again = json::to_pretty(gallery::to_json(gallery::gallery_from_json(json::parse(written))));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "written: %s\nerror: %s\n", written.c_str(), e.what());
    std::abort();
  }
  if (again != written) {
    std::fprintf(stderr, "first: %s\nsecond: %s\n", written.c_str(), again.c_str());
    std::abort();
  }
  return 0;
}
