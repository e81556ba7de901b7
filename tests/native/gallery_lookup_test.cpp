/*
 * Tests the gallery lookups: reading the local root folder from the app's stored settings, and
 * finding the folder whose metadata record matches a key. Two helpers turn a thrown CommandError
 * into "error: " plus its message, so each expectation compares one string whether the call
 * succeeded or failed. Trees come from GalleryTree. Where the search order decides the result,
 * expectations follow the order of the platform's directory listing.
 */
#include <gtest/gtest.h>

#include "gallery_tree.h"
#include "src/commands/args.h"
#include "src/commands/gallery/lookup.h"

namespace trevallion::testing {
namespace {

using gallery::find_gallery_folder;
using gallery::get_local_root_folder;

// Returns the configured root, or the error text. Only CommandError is caught, so any other
// exception fails the test.
std::string root_or_error(FakeApp& app) {
  try {
    return get_local_root_folder(app);
  } catch (const commands::CommandError& e) {
    return std::string("error: ") + e.what();
  }
}

// The found path is turned into a string so it compares directly with paths built from tree.root.
std::string find_or_error(const fs::path& root, const std::string& key) {
  try {
    return find_gallery_folder(root, key).string();
  } catch (const commands::CommandError& e) {
    return std::string("error: ") + e.what();
  }
}

// A store with no settings gives "Settings not found", and so do settings of the wrong shape: a
// number for localRootFolder, or a value that is not an object. An object whose localRootFolder is
// empty, null or absent gives the "not configured" text instead. The stored text comes back
// exactly, spaces included.
TEST(GalleryLookup, RootFolderFromStoredSettings) {
  const std::string none = "error: Local root folder not configured. Please set it in Settings.";
  struct Case {
    const char* what;
    std::optional<json::Value> settings;
    std::string want;
  };
  const Case cases[] = {
      {"first start", std::nullopt, "error: Settings not found"},
      {"without initialized", json::Value{{"localRootFolder", "/photos"}}, "/photos"},
      {"other keys of any type ignored",
       json::Value{{"initialized", "yes"}, {"owner", 5}, {"localRootFolder", " /odd path/ "}}, " /odd path/ "},
      {"empty text", json::Value{{"localRootFolder", ""}}, none},
      {"null", json::Value{{"localRootFolder", nullptr}}, none},
      {"missing", json::Value{{"apiKey", "k"}}, none},
      {"number", json::Value{{"localRootFolder", 5}}, "error: Settings not found"},
      {"not an object", json::Value("text"), "error: Settings not found"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh FakeApp so settings cannot carry over. A nullopt case stores nothing
    // at all.
    FakeApp app;
    if (c.settings) app.open_store(".trevallion.dat")->set("settings", *c.settings);
    EXPECT_EQ(root_or_error(app), c.want) << c.what;
  }

  FakeApp broken;
  // Opening the store throws, so the lookup fails before any settings are read. The exception's
  // message is appended after "Failed to access store: ".
  broken.store_factory = [](const fs::path&) -> std::shared_ptr<shell::KeyValueStore> {
    throw std::runtime_error("data folder unavailable");
  };
  EXPECT_EQ(root_or_error(broken), "error: Failed to access store: data folder unavailable");
}

// Entries that are not galleries are passed over rather than ending the search: a plain file, a
// folder without metadata, a broken link, and a folder whose metadata.json is a dangling link. A
// hidden folder is still searched. Keys match case-sensitively, and a folder name alone never
// matches.
TEST(GalleryLookup, PassesOverWhatIsNotAGallery) {
  GalleryTree tree;
  write_text(tree.root / "notes.txt", "{}");
  fs::create_directories(tree.root / "empty");
  fs::create_symlink(tree.root / "gone", tree.root / "broken");
  fs::create_directories(tree.root / "dangling");
  fs::create_symlink(tree.root / "nowhere.json", tree.root / "dangling" / "metadata.json");
  const fs::path hidden = tree.add(".hidden", GalleryTree::record("hid"));
  const fs::path found = tree.add("g1", GalleryTree::record("key1"));
  EXPECT_EQ(find_or_error(tree.root, "key1"), found.string());
  EXPECT_EQ(find_or_error(tree.root, "hid"), hidden.string());
  EXPECT_EQ(find_or_error(tree.root, "KEY1"), "error: Gallery not found: KEY1");
  EXPECT_EQ(find_or_error(tree.root, "g1"), "error: Gallery not found: g1");
  // A missing root reports the operating system's error text after the fixed prefix.
  EXPECT_EQ(find_or_error(tree.root / "missing", "key1"),
            "error: Failed to read galleries folder: No such file or directory");
}

// A linked folder matches by either its id or its galleryId. The result is the link's path inside
// the root, not the resolved target under elsewhere.
TEST(GalleryLookup, MatchesIdOrGalleryIdAndTheLinkPath) {
  GalleryTree tree;
  TempDir elsewhere;
  json::Value rec = GalleryTree::record("own");
  rec["galleryId"] = "other";
  fs::create_directories(elsewhere.path() / "real");
  write_text(elsewhere.path() / "real" / "metadata.json", json::to_pretty(rec));
  fs::create_symlink(elsewhere.path() / "real", tree.root / "linked");
  EXPECT_EQ(find_or_error(tree.root, "own"), (tree.root / "linked").string());
  EXPECT_EQ(find_or_error(tree.root, "other"), (tree.root / "linked").string());
}

// Listing order is the platform's; expectations follow it.
TEST(GalleryLookup, FirstMatchInListingOrderWins) {
  GalleryTree tree;
  json::Value a = GalleryTree::record("shared");
  json::Value b = GalleryTree::record("b-id");
  b["galleryId"] = "shared";
  tree.add("a", a);
  tree.add("b", b);
  // Both folders match "shared": a by id, b by galleryId. So the expected one is whichever the
  // listing yields first.
  const auto order = listing(tree.root);
  EXPECT_EQ(find_or_error(tree.root, "shared"), (tree.root / order.front()).string());
}

// A record without name fails to parse, and the search stops there. Folders listed before "bad"
// are still found; every folder listed after it gets bad's parse error instead.
TEST(GalleryLookup, BadRecordStopsTheSearchOnlyBeforeTheMatch) {
  GalleryTree tree;
  json::Value bad = GalleryTree::record("bad");
  bad.erase("name");
  tree.add("bad", bad);
  // i from 0 to 11 gives the folders a-key through l-key. Each uses its folder name as its key, so
  // the loop below can look a folder up by its own name.
  for (int i = 0; i < 12; ++i) tree.add(std::string(1, static_cast<char>('a' + i)) + "-key");
  bool before = true;
  int seen_before = 0;
  int seen_after = 0;
  for (const auto& name : listing(tree.root)) {
    if (name == "bad") {
      before = false;
      continue;
    }
    const std::string got = find_or_error(tree.root, name);
    if (before) {
      ++seen_before;
      EXPECT_EQ(got, (tree.root / name).string());
    } else {
      ++seen_after;
      EXPECT_EQ(got, "error: Failed to parse metadata: missing field `name`");
    }
  }
  // The "bad" entry is skipped by continue, so exactly the twelve good folders are counted, split
  // across both sides.
  EXPECT_EQ(seen_before + seen_after, 12);
}

}  // namespace
}  // namespace trevallion::testing
