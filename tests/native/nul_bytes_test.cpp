// A NUL byte in a value from the page: error texts carry the whole value, and
// a path holding one names no file (the system would see it cut short).
#include <gtest/gtest.h>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

using namespace std::string_literals;

// A valid update request, so update_gallery can fail only on the gallery id.
const json::Value kRequest{{"name", "n"}, {"isPublic", true}, {"shouldSync", false}};

TEST(NulBytes, ErrorTextsKeepTheWholeValue) {
  // The s suffix builds a std::string of all 17 bytes. A plain literal would stop at the NUL.
  const std::string key = "G00000000001\0tail"s;
  struct Case {
    const char* command;
    json::Value args;
  };
  const Case cases[] = {
      {"get_gallery", {{"id", key}}},
      {"update_gallery", {{"id", key}, {"request", kRequest}}},
      {"delete_gallery", {{"id", key}}},
      {"delete_picture", {{"galleryId", key}, {"fileName", "a.jpg"}}},
      {"set_gallery_thumbnail", {{"galleryId", key}, {"pictureId", "p"}, {"picturePath", "thumbnails/a.jpg"}}},
      {"mark_gallery_synced", {{"id", key}}},
      {"mark_picture_synced", {{"galleryId", key}, {"fileName", "a.jpg"}}},
      {"upload_pictures", {{"galleryId", key}, {"filePaths", json::Value::array()}}},
  };
  for (const auto& c : cases) {
    GalleryTree tree;
    // A gallery exists under the part of the id before the NUL, so any lookup that cut the id
    // there would find it.
    const fs::path g = tree.add("G00000000001");
    const std::string before = read_text(g / "metadata.json");
    const Answer a = tree.call(c.command, c.args);
    EXPECT_EQ(a.error(), "Gallery not found: " + key) << c.command;
    EXPECT_EQ(a.text, R"("Gallery not found: G00000000001\u0000tail")") << c.command;
    // Unchanged metadata shows that no command touched the real gallery.
    EXPECT_EQ(read_text(g / "metadata.json"), before) << c.command;
  }

  // The same from the body's text, as the page sends it.
  GalleryTree tree;
  tree.add("G00000000001");
  std::promise<std::string> done;
  shell::CommandCall c;
  c.name = "get_gallery";
  // Here the NUL arrives as a JSON escape inside the body text, rather than as a byte in an
  // already built value.
  c.arguments = json::Document::from_text(R"({"id":"G00000000001\u0000tail"})");
  // The callback fulfils the promise, and get on its future blocks until dispatch replies.
  c.reply = [&done](bool, std::string text) { done.set_value(std::move(text)); };
  std::shared_ptr<shell::AppHandle> handle = tree.app;
  ASSERT_TRUE(dispatch_command(handle, c));
  EXPECT_EQ(done.get_future().get(), R"("Gallery not found: G00000000001\u0000tail")");
}

TEST(NulBytes, ARootFolderWithANulNamesNoFolder) {
  struct Case {
    const char* command;
    json::Value args;
    std::string error;
  };
  const Case cases[] = {
      {"get_galleries", json::Value::object(), "Failed to read galleries folder: No such file or directory"},
      {"get_gallery", {{"id", "G"}}, "Failed to read galleries folder: No such file or directory"},
      {"mark_gallery_synced", {{"id", "G"}}, "Failed to read galleries folder: No such file or directory"},
      {"create_gallery", {{"request", kRequest}}, "Failed to create gallery folder: No such file or directory"},
  };
  for (const auto& c : cases) {
    GalleryTree tree;
    const fs::path g = tree.add("G");
    const std::string before = read_text(g / "metadata.json");
    // The root cut at the NUL holds the gallery.
    tree.set_settings(json::Value{{"localRootFolder", tree.root.string() + "\0/x"s}});
    EXPECT_EQ(tree.call(c.command, c.args).error(), c.error) << c.command;
    // Only G remains, so create_gallery made nothing under the cut path.
    EXPECT_EQ(listing(tree.root), std::vector<std::string>{"G"}) << c.command;
    EXPECT_EQ(read_text(g / "metadata.json"), before) << c.command;
  }
}

TEST(NulBytes, AnImportSourceWithANulNamesNoFile) {
  GalleryTree tree;
  const fs::path g = tree.add("G");
  const fs::path chosen = tree.app->root.path() / "chosen";
  write_text(chosen / "a.jpg", "not a picture");
  write_text(chosen / "b.jpg", "not a picture");
  // Both paths name the existing a.jpg when cut at the NUL. The whole value names no file, so the
  // copy must fail.
  for (const std::string& path : {(chosen / "a.jpg").string() + "\0/b.jpg"s, (chosen / "a.jpg").string() + "\0.png"s}) {
    const Answer a = tree.call("upload_pictures", {{"galleryId", "G"}, {"filePaths", {path}}});
    EXPECT_EQ(a.error(), "Failed to copy file: No such file or directory") << path;
    // Nothing was written to originals or thumbnails for either path.
    EXPECT_TRUE(listing(g / "originals").empty()) << path;
    EXPECT_TRUE(listing(g / "thumbnails").empty()) << path;
  }
}

}  // namespace
}  // namespace trevallion::testing
