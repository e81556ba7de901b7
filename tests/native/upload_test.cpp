// upload_pictures through dispatch_command: numbering, copies, thumbnails with
// the watermark from the settings, the default cover and what a failure leaves.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <regex>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

// A w x h picture of one colour; the saver follows the suffix.
void picture(const fs::path& path, int w, int h, std::vector<double> colour) {
  ASSERT_EQ(VIPS_INIT("upload_test"), 0);
  VipsImage *black = nullptr, *lit = nullptr, *cast = nullptr, *out = nullptr;
  ASSERT_EQ(vips_black(&black, w, h, "bands", int(colour.size()), nullptr), 0);
  std::vector<double> ones(colour.size(), 1.0);
  ASSERT_EQ(vips_linear(black, &lit, ones.data(), colour.data(), int(colour.size()), nullptr), 0);
  ASSERT_EQ(vips_cast(lit, &cast, VIPS_FORMAT_UCHAR, nullptr), 0);
  ASSERT_EQ(vips_copy(cast, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  EXPECT_EQ(vips_image_write_to_file(out, path.c_str(), nullptr), 0) << vips_error_buffer();
  for (VipsImage* i : {black, lit, cast, out}) g_object_unref(i);
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // first three bands
  std::vector<int> at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Decoded decode(const fs::path& path) {
  Decoded d;
  VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
  if (!image) {
    ADD_FAILURE() << "cannot decode " << path;
    return d;
  }
  VipsImage* rgb = nullptr;
  EXPECT_EQ(vips_extract_band(image, &rgb, 0, "n", 3, nullptr), 0);
  d.width = rgb->Xsize;
  d.height = rgb->Ysize;
  std::size_t size = 0;
  void* mem = vips_image_write_to_memory(rgb, &size);
  d.rgb.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
  g_free(mem);
  g_object_unref(rgb);
  g_object_unref(image);
  return d;
}

class Upload : public ::testing::Test {
 public:
  Upload() { fs::create_directories(sources); }

  Answer upload(const std::string& key, const std::vector<fs::path>& files) {
    json::Value list = json::Value::array();
    for (const auto& f : files) list.push_back(f.string());
    return tree.call("upload_pictures", {{"galleryId", key}, {"filePaths", list}});
  }

  void use_watermark(const json::Value& path) {
    tree.set_settings({{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", path}}}});
  }

  fs::path source(const std::string& name, int w = 400, int h = 300) {
    const fs::path p = sources / name;
    picture(p, w, h, {0, 0, 0});
    return p;
  }

  GalleryTree tree;
  fs::path sources = tree.app->root.path() / "chosen";
};

TEST_F(Upload, NumbersFromTheEntriesAlreadyInOriginalsAndSetsTheCover) {
  const fs::path g = tree.add("G1");
  write_text(g / "originals" / "a.jpg", "x");
  write_text(g / "originals" / ".DS_Store", "x");
  fs::create_directories(g / "originals" / "sub");
  const Answer a = upload("G1", {source("one.jpg"), source("two.png")});
  ASSERT_TRUE(a.ok) << a.text;

  ASSERT_EQ(a.value.size(), 2u);
  EXPECT_EQ(a.value[0]["id"], "G1_3");
  EXPECT_EQ(a.value[0]["referenceNumber"], "0004");
  EXPECT_EQ(a.value[1]["id"], "G1_4");
  EXPECT_EQ(a.value[1]["referenceNumber"], "0005");
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  for (const auto& p : a.value) EXPECT_TRUE(std::regex_match(p["uploadDate"].get<std::string>(), time)) << p;
  json::Value first = a.value[0];
  first.erase("uploadDate");
  EXPECT_EQ(
      json::to_compact(first),
      R"({"id":"G1_3","referenceNumber":"0004","originalFileName":"one.jpg","thumbnailPath":"thumbnails/one.jpg",)"
      R"("price":null,"syncedToCloud":false})");

  EXPECT_EQ(read_text(g / "originals" / "one.jpg"), read_text(sources / "one.jpg"));
  EXPECT_EQ(decode(g / "thumbnails" / "one.jpg").width, 800);
  EXPECT_EQ(decode(g / "thumbnails" / "two.png").height, 600);

  const json::Value rec = tree.stored(g);
  EXPECT_EQ(rec["thumbnailPictureId"], "G1_3");
  EXPECT_EQ(rec["thumbnailUrl"], "thumbnails/one.jpg");
  EXPECT_EQ(rec["pictureCount"], 0);  // listing recomputes it
}

TEST_F(Upload, CoverRules) {
  struct Case {
    const char* what;
    json::Value picture_id, url;
    bool rewritten;
  };
  const Case cases[] = {
      {"no cover", nullptr, nullptr, true},
      {"id without url is replaced", "old_0", nullptr, true},
      {"cover kept", "old_0", "thumbnails/old.jpg", false},
  };
  const fs::path pic = source("p.jpg");
  for (const auto& c : cases) {
    const std::string key = std::string("K") + std::to_string(&c - cases);
    json::Value rec = GalleryTree::record(key);
    rec["thumbnailPictureId"] = c.picture_id;
    rec["thumbnailUrl"] = c.url;
    rec["syncedToCloud"] = true;
    rec["unknownKey"] = 1;  // gone after any rewrite
    const fs::path g = tree.add(key, rec);
    const std::string before = read_text(g / "metadata.json");
    const Answer a = upload(key, {pic});
    ASSERT_TRUE(a.ok) << c.what << ": " << a.text;
    const json::Value after = tree.stored(g);
    if (!c.rewritten) {
      EXPECT_EQ(read_text(g / "metadata.json"), before) << c.what;
      continue;
    }
    EXPECT_FALSE(after.contains("unknownKey")) << c.what;
    EXPECT_EQ(after["thumbnailPictureId"], key + "_0") << c.what;
    EXPECT_EQ(after["thumbnailUrl"], "thumbnails/p.jpg") << c.what;
    EXPECT_EQ(after["syncedToCloud"], true) << c.what;
  }
}

// The key sent as the record's galleryId finds the same gallery; ids carry the text as sent.
TEST_F(Upload, GalleryIdKeyAndEmptyList) {
  json::Value rec = GalleryTree::record("real-id");
  rec["galleryId"] = "other-key";
  const fs::path g = tree.add("folder", rec);
  const std::string before = read_text(g / "metadata.json");

  const Answer empty = upload("other-key", {});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_EQ(empty.text, "[]");
  EXPECT_EQ(read_text(g / "metadata.json"), before);

  const Answer a = upload("other-key", {source("x.jpg")});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.value[0]["id"], "other-key_0");
}

TEST_F(Upload, WatermarkFromTheSettings) {
  const fs::path g = tree.add("W");
  const fs::path mark = tree.app->config_dir() / "watermark.png";
  picture(mark, 400, 100, {255, 0, 0});
  const fs::path src = source("shot.png", 800, 600);

  use_watermark(mark.string());
  ASSERT_TRUE(upload("W", {src}).ok);
  const Decoded marked = decode(g / "thumbnails" / "shot.png");
  EXPECT_EQ(marked.at(560, 520), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(marked.at(559, 520), (std::vector<int>{0, 0, 0}));

  // No watermark, and no error, whatever else the settings say.
  const json::Value views[] = {
      json::Value{{"localRootFolder", tree.root.string()}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", nullptr}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", "text"}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", 5}}}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", ""}}}},
      json::Value{{"localRootFolder", tree.root.string()},
                  {"owner", {{"watermarkPath", (sources / "gone.png").string()}}}},
      json::Value{{"localRootFolder", tree.root.string()}, {"owner", {{"watermarkPath", sources.string()}}}},
      // the path cut at the NUL is the watermark, the path itself names no file
      json::Value{{"localRootFolder", tree.root.string()},
                  {"owner", {{"watermarkPath", mark.string() + std::string("\0.png", 5)}}}},
  };
  int n = 0;
  for (const auto& settings : views) {
    tree.set_settings(settings);
    const std::string name = "plain" + std::to_string(n++) + ".png";
    fs::copy_file(src, sources / name);
    const Answer a = upload("W", {sources / name});
    ASSERT_TRUE(a.ok) << settings << ": " << a.text;
    EXPECT_EQ(decode(g / "thumbnails" / name).at(560, 520), (std::vector<int>{0, 0, 0})) << settings;
  }
}

TEST_F(Upload, FailuresKeepWhatEarlierPathsImported) {
  struct Case {
    const char* what;
    std::function<std::vector<fs::path>(Upload&, const fs::path& gallery)> paths;
    std::string error;                   // prefix
    std::vector<std::string> originals;  // afterwards
    std::vector<std::string> thumbnails;
  };
  const Case cases[] = {
      {"same name twice",
       [](Upload& u, const fs::path&) {
         const auto a = u.source("a.jpg");
         return std::vector<fs::path>{a, u.source("b.jpg"), a};
       },
       "Failed to copy file: File exists",
       {"a.jpg", "b.jpg"},
       {"a.jpg", "b.jpg"}},
      {"the stored original itself",
       [](Upload&, const fs::path& g) {
         picture(g / "originals" / "kept.jpg", 50, 50, {9, 9, 9});
         return std::vector<fs::path>{g / "originals" / "kept.jpg"};
       },
       "Failed to copy file: File exists",
       {"kept.jpg"},
       {}},
      {"missing source",
       [](Upload& u, const fs::path&) {
         return std::vector<fs::path>{u.source("a.jpg"), u.sources / "nope.jpg"};
       },
       "Failed to copy file: No such file or directory",
       {"a.jpg"},
       {"a.jpg"}},
      {"a folder as source",
       [](Upload& u, const fs::path&) { return std::vector<fs::path>{u.sources}; },
       "Failed to copy file: ",
       {},
       {}},
      {"no file name",
       [](Upload&, const fs::path&) { return std::vector<fs::path>{"/"}; },
       "Failed to copy file: ",
       {},
       {}},
      {"a text file last",
       [](Upload& u, const fs::path&) {
         write_text(u.sources / "notes.txt", "hello");
         return std::vector<fs::path>{u.source("a.jpg"), u.sources / "notes.txt"};
       },
       "Thumbnail generation failed: Failed to open image: ",
       {"a.jpg", "notes.txt"},
       {"a.jpg"}},
      {"text named as a picture",
       [](Upload& u, const fs::path&) {
         write_text(u.sources / "fake.jpg", "hello");
         return std::vector<fs::path>{u.sources / "fake.jpg"};
       },
       "Thumbnail generation failed: Failed to open image: ",
       {"fake.jpg"},
       {}},
      {"no thumbnails folder",
       [](Upload& u, const fs::path& g) {
         fs::remove_all(g / "thumbnails");
         return std::vector<fs::path>{u.source("a.jpg")};
       },
       "Thumbnail generation failed: Failed to save thumbnail: ",
       {"a.jpg"},
       {}},
      {"no originals folder",
       [](Upload& u, const fs::path& g) {
         fs::remove_all(g / "originals");
         return std::vector<fs::path>{u.source("a.jpg")};
       },
       "Failed to copy file: No such file or directory",
       {},
       {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "F" + std::to_string(n++);
    const fs::path g = tree.add(key);
    fs::remove_all(sources);
    fs::create_directories(sources);
    const std::string before = read_text(g / "metadata.json");
    const Answer a = upload(key, c.paths(*this, g));
    ASSERT_FALSE(a.ok) << c.what << ": " << a.text;
    EXPECT_EQ(a.error().rfind(c.error, 0), 0u) << c.what << ": " << a.error();
    auto sorted = [](const fs::path& dir) {
      std::vector<std::string> names;
      if (fs::exists(dir)) names = listing(dir);
      std::sort(names.begin(), names.end());
      return names;
    };
    EXPECT_EQ(sorted(g / "originals"), c.originals) << c.what;
    EXPECT_EQ(sorted(g / "thumbnails"), c.thumbnails) << c.what;
    EXPECT_EQ(read_text(g / "metadata.json"), before) << c.what << ": no cover after a failure";
  }
  // The original that was in the way is untouched.
  EXPECT_EQ(decode(tree.root / "F1" / "originals" / "kept.jpg").width, 50);
}

TEST_F(Upload, LookupFailuresComeFirst) {
  const fs::path pic = source("a.jpg");
  const Answer unknown = upload("nobody", {pic});
  EXPECT_EQ(unknown.error(), "Gallery not found: nobody");
  tree.set_settings({{"localRootFolder", nullptr}});
  EXPECT_EQ(upload("nobody", {}).error(), "Local root folder not configured. Please set it in Settings.");
  const Answer bad = tree.call("upload_pictures", {{"galleryId", "x"}, {"filePaths", "a.jpg"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error().rfind("invalid args `filePaths` for command `upload_pictures`", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace trevallion::testing
