/*
 * Tests the commands that read, change and rewrite a gallery's metadata.json: update_gallery,
 * set_gallery_thumbnail, mark_gallery_synced and mark_picture_synced. Each case starts from the
 * published() record, applies the expected changes to a fresh copy and compares that with what was
 * stored, so any member changed by mistake shows up. Rewrites drop keys the record does not know;
 * update_gallery answers with the compact stored record and the others answer "true". Failed
 * checks and unknown gallery keys leave the file byte for byte as it was.
 */
#include <gtest/gtest.h>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

// A published gallery with a cover, a stale stored count and a key that the
// record does not know (gone after any rewrite).
json::Value published() {
  json::Value r = GalleryTree::record("g");
  // No originals exist, yet the expectations keep 9, so a rewrite does not recount pictures.
  r["pictureCount"] = 9;
  r["syncedToCloud"] = true;
  r["thumbnailPictureId"] = "g_0";
  r["thumbnailUrl"] = "thumbnails/a.jpg";
  r["syncedPictures"] = {"a.jpg"};
  r["description"] = "old";
  r["legacy"] = 1;
  return r;
}

TEST(GalleryRecordCycle, EachCommandSetsItsMembersAndRewrites) {
  struct Case {
    const char* command;
    json::Value args;
    std::function<void(json::Value&)> expect;  // applied to the stored record
    bool answers_record;
  };
  // An empty name is stored as is, an empty password still sets hasPassword, an absent description
  // becomes null, and the integer price 2 is stored as 2.0; syncedToCloud and the cover stay
  // untouched.
  const json::Value req{
      {"name", ""}, {"isPublic", true}, {"shouldSync", true}, {"password", ""}, {"defaultPicturePrice", 2}};
  const Case cases[] = {
      {"update_gallery",
       {{"id", "g"}, {"request", req}},
       [](json::Value& r) {
         r["name"] = "";
         r["description"] = nullptr;
         r["isPublic"] = true;
         r["hasPassword"] = true;
         r["shouldSync"] = true;
         r["defaultPicturePrice"] = 2.0;
       },
       true},
      {"update_gallery",
       {{"id", "g"},
        {"request",
         {{"name", "Gallery g"},
          {"description", "old"},
          {"isPublic", false},
          {"password", nullptr},
          {"shouldSync", false}}}},
       [](json::Value&) {},
       true},
      {"set_gallery_thumbnail",
       {{"galleryId", "g"}, {"pictureId", "no_such"}, {"picturePath", "thumbnails/none.jpg"}},
       [](json::Value& r) {
         r["thumbnailPictureId"] = "no_such";
         r["thumbnailUrl"] = "thumbnails/none.jpg";
         r["syncedToCloud"] = false;
       },
       false},
      {"set_gallery_thumbnail",
       {{"galleryId", "g"}, {"pictureId", "g_0"}, {"picturePath", "thumbnails/a.jpg"}},
       [](json::Value& r) { r["syncedToCloud"] = false; },
       false},
      {"mark_gallery_synced", {{"id", "g"}}, [](json::Value&) {}, false},
      {"mark_picture_synced", {{"galleryId", "g"}, {"fileName", "a.jpg"}}, [](json::Value&) {}, false},
      {"mark_picture_synced",
       {{"galleryId", "g"}, {"fileName", "A.jpg"}},
       [](json::Value& r) { r["syncedPictures"].push_back("A.jpg"); },
       false},
  };
  // A fresh tree per case, so each command starts from the same published record.
  for (const auto& c : cases) {
    GalleryTree tree;
    const fs::path dir = tree.add("g", published());
    const Answer a = tree.call(c.command, c.args);
    ASSERT_TRUE(a.ok) << c.command << " " << a.text;
    json::Value want = published();
    want.erase("legacy");
    // Turns the unchanged record into the wanted one; the second update case and both mark cases
    // expect no change beyond losing "legacy".
    c.expect(want);
    const json::Value stored = tree.stored(dir);
    EXPECT_EQ(stored, want) << c.command << " " << c.args.dump();
    // Only update_gallery answers with the record, compacted from what is stored.
    EXPECT_EQ(a.text, c.answers_record ? json::to_compact(stored) : "true") << c.command;
  }
}

TEST(GalleryRecordCycle, MarksAccumulate) {
  GalleryTree tree;
  const fs::path dir = tree.add("g");
  // The repeated b.jpg is not added twice, and marks keep the order in which they were first
  // added.
  for (const char* name : {"b.jpg", "a.jpg", "b.jpg"})
    EXPECT_TRUE(tree.call("mark_picture_synced", {{"galleryId", "g"}, {"fileName", name}}).ok);
  // Marking an already synced gallery again still answers "true" and changes nothing.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(tree.call("mark_gallery_synced", {{"id", "g"}}).text, "true");
  EXPECT_EQ(tree.stored(dir)["syncedPictures"], (json::Value{"b.jpg", "a.jpg"}));
  EXPECT_EQ(tree.stored(dir)["syncedToCloud"], true);
}

TEST(GalleryRecordCycle, FailuresWriteNothing) {
  struct Case {
    const char* command;
    json::Value args;
    std::string error;
  };
  // The cases fail at different stages: a missing argument, an unknown gallery, a missing request
  // field, a missing key, a key differing only in case, and a wrong type.
  const Case cases[] = {
      {"update_gallery", json::Value::object(),
       "invalid args `id` for command `update_gallery`: command update_gallery missing required key id"},
      {"update_gallery",
       {{"id", "nope"}, {"request", {{"name", "x"}, {"isPublic", true}, {"shouldSync", true}}}},
       "Gallery not found: nope"},
      {"update_gallery",
       {{"id", "g"}, {"request", {{"name", "x"}, {"isPublic", true}}}},
       "invalid args `request` for command `update_gallery`: missing field `shouldSync`"},
      {"set_gallery_thumbnail",
       {{"galleryId", "g"}, {"pictureId", "g_1"}},
       "invalid args `picturePath` for command `set_gallery_thumbnail`: command set_gallery_thumbnail missing required "
       "key picturePath"},
      {"mark_gallery_synced", {{"id", "G"}}, "Gallery not found: G"},
      {"mark_picture_synced",
       {{"galleryId", "g"}, {"fileName", 3}},
       "invalid args `fileName` for command `mark_picture_synced`: invalid type: "},
  };
  for (const auto& c : cases) {
    GalleryTree tree;
    const fs::path dir = tree.add("g", published());
    const std::string before = read_text(dir / "metadata.json");
    const Answer a = tree.call(c.command, c.args);
    EXPECT_TRUE(a.error().starts_with(c.error)) << c.command << ": " << a.error();
    // Compared as text, so even a rewrite with identical content but different formatting would
    // fail the check.
    EXPECT_EQ(read_text(dir / "metadata.json"), before) << c.command;
  }
}

}  // namespace
}  // namespace trevallion::testing
