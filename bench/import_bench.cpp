// Imports the pictures named on the command line into a fresh temporary
// gallery through the upload_pictures body, as one call, and prints the time
// it took. Measured from outside (hyperfine, /usr/bin/time) by import_bench.sh.
//
//   import_bench [--watermark FILE] PICTURE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench_gallery.h"
#include "fake_app.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/records.h"
#include "src/imaging/thumbnail.h"

namespace fs = std::filesystem;
using namespace trevallion;

int main(int argc, char** argv) {
  std::string watermark;
  json::Value files = json::Value::array();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--watermark") == 0 && i + 1 < argc) {
      watermark = argv[++i];
    } else {
      files.push_back(fs::absolute(argv[i]).string());
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--watermark FILE] PICTURE...\n", argv[0]);
    return 2;
  }

  imaging::start();
  testing::FakeApp app;
  const fs::path root = app.root.path() / "galleries";
  bench::make_bench_gallery(root);

  json::Value settings{{"localRootFolder", root.string()}};
  if (!watermark.empty()) settings["owner"] = {{"watermarkPath", fs::absolute(watermark).string()}};
  app.open_store(".trevallion.dat")->set("settings", settings);

  const json::Value arguments{{"galleryId", "BenchGallery"}, {"filePaths", files}};
  const auto start = std::chrono::steady_clock::now();
  try {
    commands::Args args("upload_pictures", arguments);
    // The pool the thumbnail jobs run on, as the program sizes it.
    asio::thread_pool blocking(std::max(4u, std::thread::hardware_concurrency()));
    commands::upload_pictures(app, args, blocking);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "upload_pictures failed: %s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu pictures in %.3f s (%.3f s per picture)\n", files.size(), seconds, seconds / files.size());
  return 0;
}
