// The file service's own share of a file read: the scope's walk and the read
// of the file through its descriptors, as the file workers run them, with
// the roots a real run holds (six) and a few folders granted in dialogs.
// Run the same source against two builds to compare them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/platform/file_scope.h"
#include "shell/window/file_service.h"
#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  trevallion::testing::TempDir tmp;
  fs::path file, missing, link;
  shell::FolderScope scope;

  Tree() {
    const fs::path home = tmp.path() / "home";
    for (const char* root : {"data", "documents", "desktop", "downloads", "tmp"}) fs::create_directories(home / root);
    fs::create_directories(home / "pictures" / "2024" / "wedding");
    file = home / "pictures" / "2024" / "wedding" / "IMG_0001.jpg";
    std::ofstream(file, std::ios::binary) << std::string(200 * 1024, 'x');
    missing = home / "pictures" / "2024" / "wedding" / "IMG_9999.jpg";
    fs::create_directory_symlink("pictures/2024", home / "recent");
    link = home / "recent" / "wedding" / "IMG_0001.jpg";
    for (const char* root : {"data", "documents", "desktop", "downloads", "tmp"}) scope.add_root(home / root, true);
    scope.add_root(home, true);
    for (int i = 0; i < 4; ++i) {
      fs::create_directories(tmp.path() / ("granted" + std::to_string(i)));
      scope.grant(tmp.path() / ("granted" + std::to_string(i)), true);
    }
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_ReadFile200K(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell::fs_read_file(tree().scope, tree().file));
}
BENCHMARK(BM_ReadFile200K);

void BM_ReadFileThroughALink(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell::fs_read_file(tree().scope, tree().link));
}
BENCHMARK(BM_ReadFileThroughALink);

void BM_ExistsMissing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(shell::fs_exists(tree().scope, tree().missing));
}
BENCHMARK(BM_ExistsMissing);

}  // namespace

BENCHMARK_MAIN();
