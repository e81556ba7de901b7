// Record cycles as the commands make them: N cycles of update_gallery_record
// on one gallery (read, change, rewrite of metadata.json in place), each
// adding one published picture, and prints the time they took. Measured from
// outside as a whole process (/usr/bin/time, hyperfine) like import_bench.
//
//   record_bench [CYCLES]      (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_gallery.h"
#include "fake_app.h"
#include "src/commands/gallery/record_store.h"
#include "src/commands/gallery/records.h"

namespace fs = std::filesystem;
using namespace trevallion;

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 200;
  if (cycles <= 0) {
    std::fprintf(stderr, "usage: %s [CYCLES]\n", argv[0]);
    return 2;
  }
  testing::FakeApp app;
  const fs::path folder = bench::make_bench_gallery(app.root.path() / "galleries");

  const auto start = std::chrono::steady_clock::now();
  try {
    for (int i = 0; i < cycles; ++i)
      gallery::update_gallery_record(
          folder, [&](gallery::Gallery& r) { r.synced_pictures.push_back(std::to_string(i) + ".jpg"); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "update_gallery_record failed: %s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d record cycles in %.3f s (%.3f ms per cycle)\n", cycles, seconds, 1000 * seconds / cycles);
  return 0;
}
