/*
 * Tests the create_gallery command through GalleryTree. A valid request gives a new
 * twelve-character folder with originals and thumbnails subfolders and a pretty-printed
 * metadata.json, and the compact form of that file is exactly the command's answer. Request fields
 * map onto the record: any password string, even an empty one, sets hasPassword, but its text is
 * never stored, and unknown keys are dropped. A missing root is created, two calls make two
 * distinct folders, and bad arguments or settings are refused before anything appears under the
 * root.
 */
#include <gtest/gtest.h>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

// Builds a create request holding the three fields the command requires; each key of extra
// overrides or adds to them, so a case can change one field at a time.
json::Value request(json::Value extra = json::Value::object()) {
  json::Value r{{"name", "Wedding"}, {"isPublic", true}, {"shouldSync", false}};
  for (const auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

TEST(GalleryCreate, FirstRecordOnDiskAndInTheAnswer) {
  GalleryTree tree;
  // The "unknown" key must not reach the record, and the integer price 5 must come back as 5.0 in
  // the file checked below.
  const Answer a = tree.call("create_gallery", {{"request", request({{"defaultPicturePrice", 5}, {"unknown", 1}})}});
  ASSERT_TRUE(a.ok) << a.text;
  const std::string id = a.value["id"].get<std::string>();
  // Twelve characters, the same length the ids tests check for drawn identifiers.
  ASSERT_EQ(id.size(), 12u);
  const fs::path dir = tree.root / id;
  EXPECT_TRUE(fs::is_directory(dir / "originals"));
  EXPECT_TRUE(fs::is_directory(dir / "thumbnails"));
  const std::string created = a.value["createdAt"].get<std::string>();
  // createdAt carries an explicit "+00:00" offset rather than a "Z" suffix.
  EXPECT_TRUE(created.ends_with("+00:00")) << created;
  // The exact text fixes the key order, two-space indentation, explicit nulls for absent optional
  // fields and no trailing newline, and shows that "unknown" was dropped.
  EXPECT_EQ(read_text(dir / "metadata.json"),
            "{\n  \"id\": \"" + id + "\",\n  \"galleryId\": \"" + id +
                "\",\n  \"name\": \"Wedding\",\n  \"description\": null,\n  \"galleryDate\": null,\n"
                "  \"isPublic\": true,\n  \"hasPassword\": false,\n  \"createdAt\": \"" +
                created +
                "\",\n  \"pictureCount\": 0,\n  \"defaultPicturePrice\": 5.0,\n  \"syncedToCloud\": false,\n"
                "  \"thumbnailPictureId\": null,\n  \"thumbnailUrl\": null,\n  \"shouldSync\": false,\n"
                "  \"syncedPictures\": []\n}");
  // The answer is the stored record re-serialised compactly, so what the caller sees and what is
  // on disk cannot differ.
  EXPECT_EQ(a.text, json::to_compact(tree.stored(dir)));
}

TEST(GalleryCreate, RequestFields) {
  struct Case {
    const char* what;
    json::Value extra;
    bool has_password;
    json::Value description;
  };
  // hasPassword follows whether the password key holds a string; a null password and an absent one
  // count alike.
  const Case cases[] = {
      {"empty password", {{"password", ""}}, true, nullptr},
      {"password text", {{"password", "s3cret-text"}}, true, nullptr},
      {"null password", {{"password", nullptr}}, false, nullptr},
      {"no password", json::Value::object(), false, nullptr},
      {"description", {{"description", "Beach"}, {"galleryDate", "June"}}, false, "Beach"},
      {"empty name", {{"name", ""}}, false, nullptr},
  };
  // A fresh tree per case, so each record read back belongs to the gallery that case created.
  for (const auto& c : cases) {
    GalleryTree tree;
    const Answer a = tree.call("create_gallery", {{"request", request(c.extra)}});
    ASSERT_TRUE(a.ok) << c.what << a.text;
    const json::Value stored = tree.stored(tree.root / a.value["id"].get<std::string>());
    EXPECT_EQ(stored["hasPassword"], c.has_password) << c.what;
    EXPECT_EQ(stored["description"], c.description) << c.what;
    // Only the flag is written; the password text appears nowhere in metadata.json.
    EXPECT_EQ(read_text(tree.root / a.value["id"].get<std::string>() / "metadata.json").find("s3cret"),
              std::string::npos);
  }
}

TEST(GalleryCreate, MakesAMissingRootAndDistinctFolders) {
  GalleryTree tree;
  const fs::path root = tree.root / "not" / "yet";
  // The root lies two levels below an existing folder, so create_gallery must make the missing
  // parents itself.
  tree.set_settings(json::Value{{"localRootFolder", root.string()}});
  const Answer first = tree.call("create_gallery", {{"request", request()}});
  const Answer second = tree.call("create_gallery", {{"request", request()}});
  ASSERT_TRUE(first.ok && second.ok) << first.text << second.text;
  EXPECT_NE(first.value["id"], second.value["id"]);
  // Only the two new gallery folders appear under the new root.
  EXPECT_EQ(listing(root).size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(root / first.value["id"].get<std::string>() / "metadata.json"));
}

TEST(GalleryCreate, RefusedBeforeAnythingIsCreated) {
  struct Case {
    json::Value args;
    std::string error;
  };
  // A valid request with the required shouldSync field removed.
  json::Value no_sync = request();
  no_sync.erase("shouldSync");
  // Type errors are matched only as prefixes, because the message goes on with detail that the
  // test does not fix.
  const Case cases[] = {
      {json::Value::object(),
       "invalid args `request` for command `create_gallery`: command create_gallery missing required key request"},
      {{{"request", no_sync}}, "invalid args `request` for command `create_gallery`: missing field `shouldSync`"},
      {{{"request", request({{"isPublic", "yes"}})}},
       "invalid args `request` for command `create_gallery`: invalid type: "},
      {{{"request", request({{"defaultPicturePrice", "5"}})}},
       "invalid args `request` for command `create_gallery`: invalid type: "},
  };
  for (const auto& c : cases) {
    GalleryTree tree;
    const Answer a = tree.call("create_gallery", c.args);
    EXPECT_TRUE(a.error().starts_with(c.error)) << a.error();
    // Each refusal leaves the root empty, so arguments are checked before any folder is made.
    EXPECT_TRUE(listing(tree.root).empty());
  }

  GalleryTree unset;
  // A null localRootFolder counts the same as not configured.
  unset.set_settings(json::Value{{"localRootFolder", nullptr}});
  EXPECT_EQ(unset.call("create_gallery", {{"request", request()}}).error(),
            "Local root folder not configured. Please set it in Settings.");

  GalleryTree blocked;
  write_text(blocked.root / "file", "x");
  // The root points at a regular file, so making a folder under it fails and the OS reason is
  // appended to the message.
  blocked.set_settings(json::Value{{"localRootFolder", (blocked.root / "file").string()}});
  EXPECT_TRUE(blocked.call("create_gallery", {{"request", request()}})
                  .error()
                  .starts_with("Failed to create gallery folder: "));
}

}  // namespace
}  // namespace trevallion::testing
