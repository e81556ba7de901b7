/*
 * Tests get_galleries and get_gallery against folders under the configured root. The listing keeps
 * the platform's directory order, follows links to gallery folders, lists each one by its record
 * id, and skips dot-named folders, plain folders, files and broken links. Unknown record keys are
 * tolerated, but one unreadable or incomplete record fails the whole listing. pictureCount in
 * answers is counted from originals, with different rules for listing and opening, and neither
 * command writes. Opening builds a picture entry per usable originals entry, whose id and
 * reference number come from its position in the listing and from the record's galleryId.
 */
#include <gtest/gtest.h>

#include <map>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

// Collects each listed gallery's id in answer order.
std::vector<std::string> ids_of(const json::Value& list) {
  std::vector<std::string> ids;
  for (const auto& g : list) ids.push_back(g["id"].get<std::string>());
  return ids;
}

TEST(GalleryListing, ListsGalleryFoldersInPlatformOrder) {
  GalleryTree tree;
  TempDir elsewhere;
  write_text(tree.root / "readme.txt", "not a gallery");
  fs::create_directories(tree.root / "plain-folder");
  // A broken link at the root is skipped without an error.
  fs::create_symlink(tree.root / "gone", tree.root / "broken-link");
  tree.add(".hidden", GalleryTree::record("hidden"));
  tree.add("one");
  fs::create_directories(elsewhere.path() / "three");
  write_text(elsewhere.path() / "three" / "metadata.json", json::to_pretty(GalleryTree::record("three")));
  fs::create_symlink(elsewhere.path() / "three", tree.root / "three");
  // A folder name with an invalid UTF-8 byte still lists, under the id in its record.
  tree.add("dir-not-utf8-\xFF", GalleryTree::record("odd"));
  // A key the record does not know, holding what the strict reader refuses, hides nothing.
  tree.add_text("two", json::to_pretty(GalleryTree::record("two")).insert(1, "\n  \"extra\": 1e999,"));

  // The expected order follows the platform's own listing rather than a sorted one; "three" is a
  // link listed by its target's record.
  std::vector<std::string> want;
  for (const auto& name : listing(tree.root)) {
    if (name == "one" || name == "two" || name == "three") want.push_back(name);
    if (name.starts_with("dir-not-utf8")) want.push_back("odd");
  }
  // An extra argument the command does not use is accepted.
  const Answer a = tree.call("get_galleries", {{"ignored", 1}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(ids_of(a.value), want);

  // The hidden gallery is not listed, yet opens by its key.
  const Answer hidden = tree.call("get_gallery", {{"id", "hidden"}});
  ASSERT_TRUE(hidden.ok) << hidden.text;
  EXPECT_EQ(hidden.value["id"], "hidden");
}

TEST(GalleryListing, CompactAnswer) {
  GalleryTree tree;
  json::Value rec = GalleryTree::record("g");
  rec["defaultPicturePrice"] = 12.5;
  rec["syncedPictures"] = {"a.jpg"};
  tree.add("g", rec);
  // With originals gone, the listing keeps the stored count of 0.
  fs::remove(tree.root / "g" / "originals");
  const Answer a = tree.call("get_galleries");
  // The listing holds records only, with no pictures member; keys keep record order and 12.5 is
  // written as is.
  EXPECT_EQ(a.text,
            "[{\"id\":\"g\",\"galleryId\":\"g\",\"name\":\"Gallery g\",\"description\":null,\"galleryDate\":null,"
            "\"isPublic\":false,\"hasPassword\":false,\"createdAt\":\"2024-05-01T10:00:00+00:00\",\"pictureCount\":0,"
            "\"defaultPicturePrice\":12.5,\"syncedToCloud\":false,\"thumbnailPictureId\":null,\"thumbnailUrl\":null,"
            "\"shouldSync\":false,\"syncedPictures\":[\"a.jpg\"]}]");
}

TEST(GalleryListing, Failures) {
  struct Case {
    const char* what;
    std::function<void(GalleryTree&)> setup;
    std::string error;  // prefix
  };
  const Case cases[] = {
      {"no root configured",
       [](GalleryTree& t) {
         t.set_settings(json::Value{{"localRootFolder", ""}});
       },
       "Local root folder not configured. Please set it in Settings."},
      {"missing root", [](GalleryTree& t) { fs::remove_all(t.root); },
       "Failed to read galleries folder: No such file or directory"},
      {"a record lacks a member",
       [](GalleryTree& t) {
         // One good and one incomplete record: the whole listing fails instead of leaving out the
         // bad entry.
         t.add("good");
         json::Value bad = GalleryTree::record("bad");
         bad.erase("isPublic");
         t.add("bad", bad);
       },
       "Failed to parse metadata: missing field `isPublic`"},
      {"metadata.json is a folder", [](GalleryTree& t) { fs::create_directories(t.root / "g" / "metadata.json"); },
       "Failed to read metadata: Is a directory"},
  };
  for (const auto& c : cases) {
    GalleryTree tree;
    c.setup(tree);
    const Answer a = tree.call("get_galleries");
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_TRUE(a.error().starts_with(c.error)) << c.what << ": " << a.error();
  }
}

TEST(GalleryListing, PictureCountRules) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> originals;  // shapes originals of a gallery stored with count 7
    int listed;
    int opened;
    std::string open_error;
  };
  // Listing counts every entry in originals, the subfolder and the dot-file included, and keeps
  // the stored count when originals is absent or a broken link. Opening counts files only,
  // skipping subfolders, and fails when originals is a regular file.
  const Case cases[] = {
      {"three files and a subfolder",
       [](const fs::path& o) {
         for (auto n : {"a.jpg", "b.jpg", ".DS_Store"}) write_text(o / n, "x");
         fs::create_directories(o / "sub");
       },
       4, 3, ""},
      {"empty", [](const fs::path&) {}, 0, 0, ""},
      {"absent", [](const fs::path& o) { fs::remove(o); }, 7, 0, ""},
      {"a broken link named originals",
       [](const fs::path& o) {
         fs::remove(o);
         fs::create_symlink(o.parent_path() / "nowhere", o);
       },
       7, 0, ""},
      {"a file named originals",
       [](const fs::path& o) {
         fs::remove(o);
         write_text(o, "x");
       },
       0, 0, "Failed to read originals folder: Not a directory"},
  };
  for (const auto& c : cases) {
    GalleryTree tree;
    json::Value rec = GalleryTree::record("g");
    rec["pictureCount"] = 7;
    const fs::path dir = tree.add("g", rec);
    c.originals(dir / "originals");
    const Answer list = tree.call("get_galleries");
    ASSERT_TRUE(list.ok) << c.what << list.text;
    EXPECT_EQ(list.value[0]["pictureCount"], c.listed) << c.what;
    const Answer open = tree.call("get_gallery", {{"id", "g"}});
    if (!c.open_error.empty()) {
      EXPECT_EQ(open.error(), c.open_error) << c.what;
    } else {
      ASSERT_TRUE(open.ok) << c.what << open.text;
      EXPECT_EQ(open.value["pictureCount"], c.opened) << c.what;
      EXPECT_EQ(open.value["pictures"].size(), static_cast<std::size_t>(c.opened)) << c.what;
    }
    // Nothing is written by either command.
    EXPECT_EQ(tree.stored(dir)["pictureCount"], 7) << c.what;
  }
}

TEST(GalleryOpening, PicturesByPosition) {
  GalleryTree tree;
  json::Value rec = GalleryTree::record("own-id");
  // galleryId differs from id; picture ids are built from galleryId, and the gallery opens by
  // either key.
  rec["galleryId"] = "path-id";
  rec["defaultPicturePrice"] = 12.5;
  rec["syncedPictures"] = {"a.jpg", "gone.jpg", "b.jpg"};
  const fs::path dir = tree.add("folder", rec);
  const fs::path o = dir / "originals";
  // A.jpg sits beside a.jpg, but only an exact name match counts as synced; dot-files and names
  // with spaces are pictures too.
  for (auto n : {"a.jpg", "A.jpg", "b.jpg", ".hidden.jpg", "c d.png"}) write_text(o / n, "x");
  fs::create_directories(o / "sub");
  // The broken link gives no entry but still takes up a position.
  fs::create_symlink(o / "missing", o / "broken");
  // A link to a file gives a picture entry of its own.
  fs::create_symlink(o / "a.jpg", o / "link.jpg");
  write_text(o / "bad-\xC3(.jpg", "x");

  // What each entry should give, by position in the platform's listing.
  std::vector<json::Value> want;
  std::size_t position = 0;
  for (const auto& name : listing(o)) {
    // position counts every entry, skipped ones included, so picture ids and reference numbers can
    // have gaps.
    const std::size_t pos = position++;
    if (name == "sub" || name == "broken" || name.starts_with("bad-")) continue;
    char ref[8];
    // The reference number is the 1-based position padded to four digits: position 0 gives "0001"
    // and the id "path-id_0".
    std::snprintf(ref, sizeof ref, "%04zu", pos + 1);
    want.push_back({{"id", "path-id_" + std::to_string(pos)},
                    {"referenceNumber", ref},
                    {"originalFileName", name},
                    {"thumbnailPath", "thumbnails/" + name},
                    {"price", 12.5},
                    {"syncedToCloud", name == "a.jpg" || name == "b.jpg"}});
  }

  const Answer first = tree.call("get_gallery", {{"id", "own-id"}});
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_EQ(first.value["pictures"].size(), want.size());
  EXPECT_EQ(first.value["pictureCount"], static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    json::Value p = first.value["pictures"][i];
    const std::string date = p["uploadDate"].get<std::string>();
    // At least 25 characters, the length of a seconds-precision timestamp with its offset.
    EXPECT_TRUE(date.ends_with("+00:00") && date.size() >= 25) << date;
    p.erase("uploadDate");
    EXPECT_EQ(p, want[i]);
  }
  // The detail carries the record's keys in order, then the pictures.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.value.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[keys.size() - 2], "syncedPictures");
  EXPECT_EQ(keys.back(), "pictures");
  // Fifteen record keys, then pictures.
  EXPECT_EQ(keys.size(), 16u);

  // Opening by galleryId gives the same picture ids and reference numbers as opening by id.
  const Answer second = tree.call("get_gallery", {{"id", "path-id"}});
  ASSERT_TRUE(second.ok);
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(second.value["pictures"][i]["id"], first.value["pictures"][i]["id"]);
    EXPECT_EQ(second.value["pictures"][i]["referenceNumber"], first.value["pictures"][i]["referenceNumber"]);
  }
}

TEST(GalleryOpening, PriceNullWithoutDefault) {
  GalleryTree tree;
  const fs::path dir = tree.add("g");
  write_text(dir / "originals" / "a.jpg", "x");
  const Answer a = tree.call("get_gallery", {{"id", "g"}});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(a.value["pictures"][0]["price"].is_null());
  // A missing default price is written as an explicit null, not left out.
  EXPECT_NE(a.text.find("\"price\":null,"), std::string::npos);
}

TEST(GalleryOpening, Failures) {
  GalleryTree tree;
  tree.add("g");
  // Keys match case-sensitively: "G" does not find "g".
  EXPECT_EQ(tree.call("get_gallery", {{"id", "G"}}).error(), "Gallery not found: G");
  EXPECT_EQ(tree.call("get_gallery").error(),
            "invalid args `id` for command `get_gallery`: command get_gallery missing required key id");
  // A null id is refused as a wrong type; the rest of the message is not fixed.
  EXPECT_TRUE(
      tree.call("get_gallery", {{"id", nullptr}}).error().starts_with("invalid args `id` for command `get_gallery`: "));
}

}  // namespace
}  // namespace trevallion::testing
