#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "gallery_tree.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/gallery/record_store.h"

namespace trevallion::testing {
namespace {

std::string run_body(commands::Body body, shell::AppHandle& app, const char* name, const json::Value& args) {
  try {
    return body(app, commands::Args(name, args));
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Each mark rewrites a record that keeps growing, so the run is quadratic in
// kMarks; the sanitizer build runs it smaller with the same contention.
#ifdef TREVALLION_SANITIZE
constexpr int kMarks = 40;
#else
constexpr int kMarks = 250;
#endif

// Many record cycles on one gallery at once lose no change, and readers
// never see a record in part.
TEST(GalleryConcurrency, NoLostUpdate) {
  constexpr int kThreads = 8;
  GalleryTree tree;
  const fs::path dir = tree.add("g");
  tree.add("other");

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (writing) {
      const std::string a = run_body(commands::get_gallery, *tree.app, "get_gallery", {{"id", "g"}});
      const std::string b = run_body(commands::get_galleries, *tree.app, "get_galleries", json::Value::object());
      if (a.starts_with("error") || b.starts_with("error")) ++failures;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kMarks; ++i) {
        char name_buf[32];
        std::snprintf(name_buf, sizeof name_buf, "t%d-%d.jpg", t, i);
        const std::string name = name_buf;
        if (run_body(commands::mark_picture_synced, *tree.app, "mark_picture_synced",
                     {{"galleryId", "g"}, {"fileName", name}}) != "true")
          ++failures;
        if (i % 25 == 0) {
          const json::Value args{
              {"galleryId", "g"}, {"pictureId", std::to_string(t)}, {"picturePath", "thumbnails/" + name}};
          if (run_body(commands::set_gallery_thumbnail, *tree.app, "set_gallery_thumbnail", args) != "true") ++failures;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failures, 0);
  const json::Value stored = tree.stored(dir);
  const auto& synced = stored["syncedPictures"];
  EXPECT_EQ(synced.size(), static_cast<std::size_t>(kThreads * kMarks));
  std::set<std::string> names;
  for (const auto& n : synced) names.insert(n.get<std::string>());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kMarks));
  EXPECT_TRUE(names.contains("t7-" + std::to_string(kMarks - 1) + ".jpg"));
  EXPECT_TRUE(stored["thumbnailUrl"].get<std::string>().starts_with("thumbnails/t"));
  EXPECT_EQ(listing(dir).size(), 3u);  // metadata.json, originals, thumbnails: no temporary file left
}

// Record cycles on one folder reached by different paths share its lock: the
// folder, a link to it, a link to the root above it, a path through "..".
TEST(GalleryConcurrency, EveryPathToAFolderTakesItsOneLock) {
  constexpr int kCycles = kMarks / 5;
  GalleryTree tree;
  const fs::path dir = tree.add("g");
  fs::create_directory_symlink(dir, tree.root / "link");
  fs::create_directory_symlink(tree.root, tree.app->root.path() / "root-link");
  const fs::path paths[] = {dir, tree.root / "link", tree.app->root.path() / "root-link" / "g",
                            dir / "originals" / ".."};
  std::vector<std::thread> writers;
  int t = 0;
  for (const auto& path : paths) {
    writers.emplace_back([path, t] {
      for (int i = 0; i < kCycles; ++i)
        gallery::update_gallery_record(path, [&](gallery::Gallery& g) {
          g.synced_pictures.push_back(std::to_string(t) + "-" + std::to_string(i));
        });
    });
    ++t;
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(tree.stored(dir)["syncedPictures"].size(), std::size(paths) * kCycles);
}

}  // namespace
}  // namespace trevallion::testing
