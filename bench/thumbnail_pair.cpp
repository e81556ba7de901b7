// The thumbnail job alone, one picture after the other, as vipsthumbnail does
// them: no gallery, no copy of the original, no thread pool. Timed from
// outside against `vipsthumbnail --size 800x800` on the same files
// (bench/thumbnail_pair.sh).
//
//   thumbnail_pair OUT_FOLDER PICTURE...   (each thumbnail: OUT_FOLDER/NAME)
#include <cstdio>
#include <filesystem>

#include "src/imaging/thumbnail.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUT_FOLDER PICTURE...\n", argv[0]);
    return 2;
  }
  trevallion::imaging::start();
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    const fs::path source = argv[i];
    if (const auto error =
            trevallion::imaging::make_thumbnail(source, fs::path(argv[1]) / source.filename(), nullptr)) {
      std::fprintf(stderr, "%s: %s\n", argv[i], error->c_str());
      ++failed;
    }
  }
  return failed ? 1 : 0;
}
