// The strict JSON reader: never crashes, throws only its own errors, accepts
// only UTF-8, and what it reads writes back and reads again unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json/json.h"

namespace {
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "oracle: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value v;
  try {
    v = json::parse(text);
  } catch (const json::Error&) {
    return 0;
  } catch (const json::Utf8Error&) {
    if (json::is_utf8(text)) broken("a UTF-8 text refused as not UTF-8");
    return 0;
  }
  if (!json::is_utf8(text)) broken("a text that is not UTF-8 accepted");
  const std::string compact = json::to_compact(v);
  const std::string pretty = json::to_pretty(v);
  json::Value again, again_pretty;
  try {
    again = json::parse(compact);
    again_pretty = json::parse(pretty);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "written: %s\nerror: %s\n", compact.c_str(), e.what());
    broken("the writer's text does not read back");
  }
  if (json::to_compact(again) != compact) broken("compact text changes on a second round");
  if (json::to_compact(again_pretty) != compact) broken("indented text reads back as another value");
  // An object at the top reads the same through the object reader.
  bool object = false;
  try {
    json::parse_object(text);
    object = true;
  } catch (const json::Error&) {
  }
  if (object != v.is_object()) broken("parse_object and parse disagree");
  // The lossy writer's rule always yields UTF-8, and keeps UTF-8 as it is.
  if (json::utf8_lossy(text) != text) broken("utf8_lossy changed a UTF-8 text");
  return 0;
}
