#pragma once
// The one gallery the record and import benchmarks work in.
#include <filesystem>

#include "fake_app.h"
#include "src/commands/gallery/records.h"

namespace trevallion::bench {

// Makes "BenchGallery" under `root`, with its record and empty picture folders.
inline std::filesystem::path make_bench_gallery(const std::filesystem::path& root) {
  const std::filesystem::path folder = root / "BenchGallery";
  std::filesystem::create_directories(folder / "originals");
  std::filesystem::create_directories(folder / "thumbnails");
  gallery::Gallery g;
  g.id = g.gallery_id = "BenchGallery";
  g.name = "Bench";
  g.created_at = "2024-05-01T10:00:00+00:00";
  gallery::write_gallery_record(folder, g);
  return folder;
}

}  // namespace trevallion::bench
