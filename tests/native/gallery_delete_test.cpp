/*
 * Tests delete_picture and delete_gallery on a gallery folder built by PictureGallery.
 * delete_picture removes the original and then the thumbnail of one plain file name, drops that
 * name from syncedPictures, and clears the cover when thumbnailUrl named that thumbnail; it
 * answers "true" even when no file exists. Names with separators, dots or a NUL touch no file but
 * still lose their mark. A failed removal reports the OS reason and leaves metadata.json
 * unchanged. delete_gallery removes the folder, or the link standing for it, without removing
 * anything a link points to.
 */
#include <gtest/gtest.h>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

// originals and thumbnails hold a.jpg, b.jpg, c.jpg; a and b are published; a is the cover.
struct PictureGallery {
  // tree owns the temporary root; dir is the folder of gallery "g" under it.
  GalleryTree tree;
  fs::path dir;
  // tweak edits the record before it is written, so a case can change marks or the cover without a
  // new fixture.
  explicit PictureGallery(const std::function<void(json::Value&)>& tweak = {}) {
    json::Value r = GalleryTree::record("g");
    r["syncedPictures"] = {"a.jpg", "b.jpg"};
    // The cover id g_0 is kept as is whenever the cover survives, which the cases check.
    r["thumbnailPictureId"] = "g_0";
    r["thumbnailUrl"] = "thumbnails/a.jpg";
    if (tweak) tweak(r);
    dir = tree.add("g", r);
    for (auto folder : {"originals", "thumbnails"})
      for (auto name : {"a.jpg", "b.jpg", "c.jpg"}) write_text(dir / folder / name, "x");
  }
  // Sorted, so comparisons do not depend on the platform's listing order.
  std::vector<std::string> left(const char* folder) const {
    std::vector<std::string> names;
    for (const auto& n : listing(dir / folder)) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
  }
};

using Names = std::vector<std::string>;

TEST(GalleryDeletePicture, FilesAndRecord) {
  struct Case {
    const char* what;
    std::string file_name;
    std::function<void(json::Value&)> tweak;
    std::function<void(const fs::path&)> shape;  // changes the gallery folder before the call
    Names originals, thumbnails;
    json::Value synced;
    bool cover_kept;
  };
  const Names all{"a.jpg", "b.jpg", "c.jpg"};
  // A mark goes only if the name is listed, and the cover goes only when thumbnailUrl is
  // "thumbnails/" plus the deleted name, published or not; "A.jpg" matches neither file nor mark,
  // so nothing changes.
  const Case cases[] = {
      {"published cover", "a.jpg", {}, {}, {"b.jpg", "c.jpg"}, {"b.jpg", "c.jpg"}, {"b.jpg"}, false},
      {"published, not the cover", "b.jpg", {}, {}, {"a.jpg", "c.jpg"}, {"a.jpg", "c.jpg"}, {"a.jpg"}, true},
      {"never published", "c.jpg", {}, {}, {"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, {"a.jpg", "b.jpg"}, true},
      {"never published cover",
       "c.jpg",
       [](json::Value& r) { r["thumbnailUrl"] = "thumbnails/c.jpg"; },
       {},
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"},
       false},
      {"no file, listed",
       "x.jpg",
       [](json::Value& r) { r["syncedPictures"].push_back("x.jpg"); },
       {},
       all,
       all,
       {"a.jpg", "b.jpg"},
       true},
      {"thumbnail missing",
       "b.jpg",
       {},
       [](const fs::path& d) { fs::remove(d / "thumbnails" / "b.jpg"); },
       {"a.jpg", "c.jpg"},
       {"a.jpg", "c.jpg"},
       {"a.jpg"},
       true},
      {"case differs", "A.jpg", {}, {}, all, all, {"a.jpg", "b.jpg"}, true},
      {"original is a link",
       "c.jpg",
       {},
       [](const fs::path& d) {
         // The original c.jpg becomes a link to thumbnails/a.jpg; the expectation keeps
         // thumbnails/a.jpg, so the deletion removes the link itself and not its target.
         fs::remove(d / "originals" / "c.jpg");
         fs::create_symlink(d / "thumbnails" / "a.jpg", d / "originals" / "c.jpg");
       },
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"},
       true},
  };
  // A fresh fixture per case, so one deletion cannot affect the next case.
  for (const auto& c : cases) {
    PictureGallery g(c.tweak);
    if (c.shape) c.shape(g.dir);
    // Kept so a case that keeps the cover can check that thumbnailUrl did not change.
    const json::Value before = g.tree.stored(g.dir);
    const Answer a = g.tree.call("delete_picture", {{"galleryId", "g"}, {"fileName", c.file_name}});
    // The answer is "true" in every case, including names that have no file.
    EXPECT_EQ(a.text, "true") << c.what;
    EXPECT_EQ(g.left("originals"), c.originals) << c.what;
    EXPECT_EQ(g.left("thumbnails"), c.thumbnails) << c.what;
    const json::Value after = g.tree.stored(g.dir);
    EXPECT_EQ(after["syncedPictures"], c.synced) << c.what;
    // The two cover fields are kept or cleared together, never one without the other.
    if (c.cover_kept) {
      EXPECT_EQ(after["thumbnailUrl"], before["thumbnailUrl"]) << c.what;
      EXPECT_EQ(after["thumbnailPictureId"], "g_0") << c.what;
    } else {
      EXPECT_TRUE(after["thumbnailUrl"].is_null() && after["thumbnailPictureId"].is_null()) << c.what;
    }
  }
}

TEST(GalleryDeletePicture, NamesThatAreNotPlainTouchNoFile) {
  // std::string("a.jpg\0x", 7) keeps the embedded NUL, which a plain C-string constructor would
  // cut off after "a.jpg".
  const std::vector<std::string> names{"",          ".",         "..",      "../metadata.json",
                                       "sub/a.jpg", "..\\a.jpg", "../../g", std::string("a.jpg\0x", 7)};
  for (const std::string& name : names) {
    // Each odd name is also made a mark and the cover, so the record side of the deletion is
    // visible even though no file goes.
    PictureGallery g([&](json::Value& r) {
      r["syncedPictures"].push_back(name);
      r["thumbnailUrl"] = "thumbnails/" + name;
    });
    // A real file at originals/sub/a.jpg, which "sub/a.jpg" would reach if the name were joined as
    // a path.
    write_text(g.dir / "originals" / "sub" / "a.jpg", "x");
    const Answer a = g.tree.call("delete_picture", {{"galleryId", "g"}, {"fileName", name}});
    EXPECT_EQ(a.text, "true") << name;
    EXPECT_EQ(g.left("originals"), (Names{"a.jpg", "b.jpg", "c.jpg", "sub"})) << name;
    EXPECT_EQ(g.left("thumbnails"), (Names{"a.jpg", "b.jpg", "c.jpg"})) << name;
    EXPECT_TRUE(fs::exists(g.dir / "originals" / "sub" / "a.jpg")) << name;
    // The mark of that name still goes, and with it the cover it named.
    const json::Value after = g.tree.stored(g.dir);
    EXPECT_EQ(after["syncedPictures"], (json::Value{"a.jpg", "b.jpg"})) << name;
    EXPECT_TRUE(after["thumbnailUrl"].is_null()) << name;
  }
}

TEST(GalleryDeletePicture, FailedRemovals) {
  {
    PictureGallery g;
    fs::remove(g.dir / "originals" / "a.jpg");
    // A directory in place of the original makes removing it fail with the OS reason.
    fs::create_directories(g.dir / "originals" / "a.jpg");
    const std::string before = read_text(g.dir / "metadata.json");
    EXPECT_EQ(g.tree.call("delete_picture", {{"galleryId", "g"}, {"fileName", "a.jpg"}}).error(),
              "Failed to delete original file: Is a directory");
    // The thumbnails are untouched because the original is removed first and its failure stops the
    // command.
    EXPECT_EQ(g.left("thumbnails"), (Names{"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(read_text(g.dir / "metadata.json"), before);
  }
  {
    PictureGallery g;
    fs::remove(g.dir / "thumbnails" / "a.jpg");
    fs::create_directories(g.dir / "thumbnails" / "a.jpg");
    const std::string before = read_text(g.dir / "metadata.json");
    EXPECT_EQ(g.tree.call("delete_picture", {{"galleryId", "g"}, {"fileName", "a.jpg"}}).error(),
              "Failed to delete thumbnail file: Is a directory");
    // Here the original is already gone when the thumbnail removal fails, yet the record is not
    // rewritten, so the record update comes last.
    EXPECT_EQ(g.left("originals"), (Names{"b.jpg", "c.jpg"}));
    EXPECT_EQ(read_text(g.dir / "metadata.json"), before);
  }
  {
    PictureGallery g;
    // An unknown gallery key reports an error and touches no file.
    EXPECT_EQ(g.tree.call("delete_picture", {{"galleryId", "h"}, {"fileName", "a.jpg"}}).error(),
              "Gallery not found: h");
    EXPECT_EQ(g.left("originals"), (Names{"a.jpg", "b.jpg", "c.jpg"}));
  }
}

TEST(GalleryDeleteGallery, RemovesTheFolderNeverLinkTargets) {
  GalleryTree tree;
  TempDir outside;
  write_text(outside.path() / "keep" / "precious.jpg", "x");
  const fs::path dir = tree.add("g");
  write_text(dir / "originals" / "a.jpg", "x");
  write_text(dir / "notes" / "deep" / "foreign.txt", "x");
  // A link inside the gallery points outside it; deleting the gallery must remove the link, not
  // the files it reaches.
  fs::create_directory_symlink(outside.path() / "keep", dir / "link-out");
  tree.add("other");

  EXPECT_EQ(tree.call("delete_gallery", {{"id", "g"}}).text, "true");
  // symlink_status counts a dangling link too, so this proves nothing at all is left at dir.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_TRUE(fs::exists(outside.path() / "keep" / "precious.jpg"));
  const Answer list = tree.call("get_galleries");
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["id"], "other");
  EXPECT_EQ(tree.call("get_gallery", {{"id", "g"}}).error(), "Gallery not found: g");
  // A second delete finds no gallery with that key.
  EXPECT_EQ(tree.call("delete_gallery", {{"id", "g"}}).error(), "Gallery not found: g");

  // A gallery folder that is a link goes as the link; its target stays whole.
  fs::create_directories(outside.path() / "real" / "originals");
  write_text(outside.path() / "real" / "metadata.json", json::to_pretty(GalleryTree::record("linked")));
  // The gallery folder is itself a link; it is found through the id "linked" in the record behind
  // it.
  fs::create_directory_symlink(outside.path() / "real", tree.root / "linked");
  EXPECT_EQ(tree.call("delete_gallery", {{"id", "linked"}}).text, "true");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "linked")));
  EXPECT_TRUE(fs::is_regular_file(outside.path() / "real" / "metadata.json"));
  EXPECT_TRUE(fs::is_directory(outside.path() / "real" / "originals"));
}

}  // namespace
}  // namespace trevallion::testing
