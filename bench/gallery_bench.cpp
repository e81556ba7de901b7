// get_galleries and get_gallery on generated trees, next to bare loops that
// only do the file work the commands cannot avoid (the floor).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "fake_app.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/records.h"

namespace fs = std::filesystem;
using namespace trevallion;

namespace {

void write_file(const fs::path& p, const std::string& text) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::close(fd);
}

std::string read_file(const fs::path& p) {
  std::string out;
  int fd = ::open(p.c_str(), O_RDONLY);
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A record as the program writes it, with a description, a price, a cover and
// a few published pictures.
gallery::Gallery sample(const std::string& id) {
  gallery::Gallery g;
  g.id = g.gallery_id = id;
  g.name = "Wedding " + id;
  g.description = "Ceremony and reception, Saturday afternoon";
  g.gallery_date = "2024-06-15";
  g.is_public = true;
  g.created_at = "2024-06-16T09:12:33.123+00:00";
  g.picture_count = 3;
  g.default_picture_price = 12.5;
  g.thumbnail_picture_id = id + "_0";
  g.thumbnail_url = "thumbnails/IMG_0001.jpg";
  g.should_sync = true;
  g.synced_pictures = {"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg"};
  return g;
}

struct Tree {
  testing::FakeApp app;
  fs::path root = app.root.path() / "galleries";
  std::vector<fs::path> folders;

  Tree(int galleries, int originals_each) {
    fs::create_directories(root);
    app.open_store(".trevallion.dat")->set("settings", json::Value{{"localRootFolder", root.string()}});
    for (int i = 0; i < galleries; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "G%011d", i);
      const fs::path dir = root / id;
      fs::create_directories(dir / "originals");
      fs::create_directories(dir / "thumbnails");
      write_file(dir / "metadata.json", json::to_pretty(gallery::to_json(sample(id))));
      for (int k = 0; k < originals_each; ++k) {
        char name[24];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", k + 1);
        write_file(dir / "originals" / name, "jpeg");
      }
      folders.push_back(dir);
    }
  }
};

// Trees are built once per shape and kept for the whole run.
Tree& tree(int galleries, int originals_each) {
  static std::map<std::pair<int, int>, std::unique_ptr<Tree>> trees;
  auto& t = trees[{galleries, originals_each}];
  if (!t) t = std::make_unique<Tree>(galleries, originals_each);
  return *t;
}

const json::Value kNoArgs = json::Value::object();

void BM_GetGalleries(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)), 3);
  commands::Args args("get_galleries", kNoArgs);
  for (auto _ : state) benchmark::DoNotOptimize(commands::get_galleries(t.app, args));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Floor of the listing: read and parse every metadata.json, nothing else.
void BM_ReadParseFloor(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)), 3);
  for (auto _ : state) {
    for (const auto& dir : t.folders) benchmark::DoNotOptimize(json::parse_object(read_file(dir / "metadata.json")));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The listing floor with the folder reads the listing cannot skip: the root
// listed, and each gallery's originals listed for its count.
void BM_ReadParseListFloor(benchmark::State& state) {
  Tree& t = tree(static_cast<int>(state.range(0)), 3);
  for (auto _ : state) {
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(t.root)) {
      benchmark::DoNotOptimize(json::parse_object(read_file(e.path() / "metadata.json")));
      DIR* d = ::opendir((e.path() / "originals").c_str());
      while (::readdir(d)) ++entries;
      ::closedir(d);
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

constexpr int kOriginals = 10000;

void BM_GetGallery(benchmark::State& state) {
  Tree& t = tree(1, kOriginals);
  const json::Value id{{"id", t.folders[0].filename().string()}};
  commands::Args args("get_gallery", id);
  for (auto _ : state) benchmark::DoNotOptimize(commands::get_gallery(t.app, args));
  state.SetItemsProcessed(state.iterations() * kOriginals);
}

// Floor of the opening: the same metadata.json read and parsed twice (lookup
// and second reading) and originals listed with each entry's kind.
void BM_OpenFloor(benchmark::State& state) {
  Tree& t = tree(1, kOriginals);
  const fs::path dir = t.folders[0];
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) benchmark::DoNotOptimize(json::parse_object(read_file(dir / "metadata.json")));
    std::size_t files = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "originals")) files += e.is_regular_file(ec);
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * kOriginals);
}

}  // namespace

BENCHMARK(BM_ReadParseFloor)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadParseListFloor)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGalleries)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGallery)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
