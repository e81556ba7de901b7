// The store file: any content opens (an empty store when it is not a JSON
// object), holds the object's values, and what the store writes opens again
// to the same values.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json/json.h"
#include "shell/platform/kv_store.h"

namespace fs = std::filesystem;

namespace {

// Built once per process: a folder named by the process id, under /dev/shm when it exists so that
// each input's writes stay in memory, reused by every input after the first.
const fs::path& folder() {
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("trevallion-fuzz-store-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "oracle: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input replaces the store file's whole content, so nothing left by an earlier input
  // reaches the stores below.
  const fs::path file = folder() / "s.dat";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  // Stays an empty object when parse_object throws, which covers broken JSON and JSON whose top is
  // no object; every key of it must then be held by the store.
  json::Value expected = json::Value::object();
  try {
    expected = json::parse_object(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
  }
  std::string written;
  {
    shell::FileStore store(file, std::chrono::hours(1));
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      const auto got = store.get(it.key());
      if (!got || json::to_compact(*got) != json::to_compact(it.value())) broken("a value of the file is not held");
    }
    if (expected.empty() && store.get("settings")) broken("a value held from content that is no object");
    // The size as value makes the written content differ from input to input.
    store.set("fuzz", json::Value{{"n", size}});
    store.save();
    written = slurp(file);
  }
  // Added to what was read, so the reopened store must hold the file's values and the written one
  // alike.
  expected["fuzz"] = json::Value{{"n", size}};
  shell::FileStore again(file, std::chrono::hours(1));
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    const auto got = again.get(it.key());
    if (!got || json::to_compact(*got) != json::to_compact(it.value()))
      broken("the written file does not open the same");
  }
  return 0;
}
