// The asset path lookup over a small table: it always answers an entry of the
// table (the start page as the last resort), the exact entry when the decoded
// path names one, and serves its bytes unchanged.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/window/assets.h"

namespace {

// Names with a space and with a percent sign check that lookups compare decoded paths with the
// keys as they stand.
struct Table {
  std::vector<std::string> keys = {"/index.html",      "/about.html", "/assets/app.js",
                                   "/docs/index.html", "/a b.css",    "/%41.txt"};
  std::vector<std::string> bodies;
  std::vector<std::string> packed;
  std::vector<shell::Asset> assets;
  // Each body is "body of " plus its key, stored Brotli-compressed at quality 5, so serve_asset
  // must give back the uncompressed body.
  Table() {
    for (const auto& k : keys) bodies.push_back("body of " + k);
    for (const auto& b : bodies) {
      // `n` starts as the buffer's capacity and is set to the compressed length, to which `out` is
      // then cut.
      std::string out(BrotliEncoderMaxCompressedSize(b.size()), '\0');
      std::size_t n = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, b.size(),
                            reinterpret_cast<const std::uint8_t*>(b.data()), &n,
                            reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(n);
      packed.push_back(out);
    }
    // Each asset points into a string of `packed`, which is not changed afterwards, so the
    // pointers stay valid.
    for (std::size_t i = 0; i < keys.size(); ++i)
      assets.push_back({keys[i], reinterpret_cast<const std::uint8_t*>(packed[i].data()), packed[i].size()});
  }
};

[[noreturn]] void broken(const char* what, std::string_view path) {
  std::fprintf(stderr, "oracle: %s for %.*s\n", what, int(path.size()), path.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process and shared by every input.
  static const Table table;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const shell::Asset* a = shell::find_asset(table.assets, path);
  if (!a) broken("no answer although the table has a start page", path);
  const auto i = std::size_t(a - table.assets.data());
  if (i >= table.assets.size()) broken("an answer outside the table", path);

  // The oracle's own normalisation: "about.html/" becomes "/about.html", so the lookup must answer
  // entry 1.
  std::string decoded = shell::percent_decode(path);
  while (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  if (!decoded.empty() && decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  for (std::size_t k = 0; k < table.keys.size(); ++k)
    if (table.keys[k] == decoded && k != i) broken("an exact entry not answered", path);

  // The served entry must be the one find_asset answered: same key, and the body before
  // compression.
  const auto served = shell::serve_asset(table.assets, path);
  if (!served || served->bytes != table.bodies[i] || served->key != table.keys[i]) broken("served bytes differ", path);
  return 0;
}
