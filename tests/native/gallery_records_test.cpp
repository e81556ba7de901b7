/*
 * Tests how a gallery's metadata.json is read and written. It pins the exact pretty text
 * write_gallery_record produces, and which texts read_gallery_record and parse_gallery_record
 * accept or reject, with which messages. It also covers how a read followed by a write normalises
 * a record, how filesystem failures surface, and the picture numbering helpers. read_error and
 * parse_error map a successful read to "<read>" and a CommandError to its text, so the file path
 * and the in-memory path can be compared string for string.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "gallery_tree.h"
#include "src/commands/args.h"
#include "src/commands/gallery/records.h"

namespace trevallion::testing {
namespace {

using gallery::Gallery;
using gallery::read_gallery_record;
using gallery::write_gallery_record;

// The record read is discarded; only whether the read threw, and with what text, is returned.
std::string read_error(const fs::path& dir) {
  try {
    read_gallery_record(dir);
  } catch (const commands::CommandError& e) {
    return e.text();
  }
  return "<read>";
}

// The same mapping as read_error, for text that is parsed without touching the filesystem.
std::string parse_error(std::string_view text) {
  try {
    gallery::parse_gallery_record(text);
  } catch (const commands::CommandError& e) {
    return e.text();
  }
  return "<read>";
}

// A valid record with the lines of `extra` added before the closing brace
// and the keys of `drop` left out.
std::string record_text(std::initializer_list<std::string> drop, const std::string& extra = "") {
  json::Value v = GalleryTree::record("abc");
  for (const auto& k : drop) v.erase(k);
  std::string text = json::to_pretty(v);
  // A pretty record ends with "\n}", so size() - 2 is where that final line break starts.
  // Inserting there puts a comma after the last member, then the extra lines, before the closing
  // brace. For example "...]\n}" becomes "...],\n  \"extra\": 1\n}".
  if (!extra.empty()) text.insert(text.size() - 2, ",\n" + extra);
  return text;
}

TEST(GalleryRecord, ExactTextForm) {
  TempDir dir;
  Gallery g;
  // The name mixes a quote, a slash, a tab, a non-ASCII letter and a control byte, to pin each
  // escaping rule at once. The negative count and the whole-number price check that values are
  // written exactly as given.
  g.id = g.gallery_id = "0aZ";
  g.name = "Quote \" slash / tab \t é \x01";
  g.created_at = "2024-05-01T10:00:00.5+00:00";
  g.picture_count = -3;
  g.default_picture_price = 5;
  g.synced_pictures = {"a.jpg", "b.jpg"};
  write_gallery_record(dir.path(), g);
  EXPECT_EQ(read_text(dir.path() / "metadata.json"),
            "{\n"
            "  \"id\": \"0aZ\",\n"
            "  \"galleryId\": \"0aZ\",\n"
            "  \"name\": \"Quote \\\" slash / tab \\t é \\u0001\",\n"
            "  \"description\": null,\n"
            "  \"galleryDate\": null,\n"
            "  \"isPublic\": false,\n"
            "  \"hasPassword\": false,\n"
            "  \"createdAt\": \"2024-05-01T10:00:00.5+00:00\",\n"
            "  \"pictureCount\": -3,\n"
            "  \"defaultPicturePrice\": 5.0,\n"
            "  \"syncedToCloud\": false,\n"
            "  \"thumbnailPictureId\": null,\n"
            "  \"thumbnailUrl\": null,\n"
            "  \"shouldSync\": false,\n"
            "  \"syncedPictures\": [\n"
            "    \"a.jpg\",\n"
            "    \"b.jpg\"\n"
            "  ]\n"
            "}");
  // Only metadata.json is left: the temporary file was moved over it.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"metadata.json"});
  // With the permissions of any new file (the mask taken away).
  std::string umask_line;
  // The umask is read from /proc/self/status, from its "Umask:" line, which holds the mask in
  // octal.
  for (std::ifstream status("/proc/self/status"); std::getline(status, umask_line);)
    if (umask_line.starts_with("Umask:")) break;
  // substr(6) drops the "Umask:" label; stoul skips the white space that follows and reads base 8.
  const unsigned mask = std::stoul(umask_line.substr(6), nullptr, 8);
  // A new file's mode is 0666 with the mask's bits cleared; for example, a mask of 022 gives 0644.
  EXPECT_EQ(static_cast<unsigned>(fs::status(dir.path() / "metadata.json").permissions() & fs::perms::all),
            0666u & ~mask);
}

TEST(GalleryRecord, ReadRules) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // prefix; empty: reads
  };
  const std::string valid = record_text({});
  // Messages with no position after the colon are matched by prefix only, so their details are not
  // pinned. "first missing in table order" shows that galleryId is reported ahead of createdAt,
  // following the record's field order rather than the text.
  const Case cases[] = {
      {"valid", valid, ""},
      {"without shouldSync and syncedPictures", record_text({"shouldSync", "syncedPictures"}), ""},
      {"null description", record_text({"description"}, "  \"description\": null"), ""},
      {"unknown key of any value", record_text({}, "  \"extra\": {\"x\": [1, null]}"), ""},
      // Unknown keys are skipped whatever the strict reader would say of them...
      {"unknown key out of range", record_text({}, "  \"extra\": 1e999"), ""},
      {"unknown key with a lone surrogate", record_text({}, "  \"extra\": [\"\\ud800\"]"), ""},
      {"unknown key twice, a key twice inside", record_text({}, "  \"extra\": {\"k\": 1, \"k\": 2},\n  \"extra\": 1"),
       ""},
      {"unknown key nested deeper than the limit",
       record_text({}, "  \"extra\": " + std::string(300, '[') + std::string(300, ']')), ""},
      // ...but not when the grammar is broken, and the record's own keys stay strict.
      {"unknown key not JSON", record_text({}, "  \"extra\": [1,]"),
       "Failed to parse metadata: expected value at line 17 column 15"},
      {"pictureCount out of range", record_text({"pictureCount"}, "  \"pictureCount\": 1e999"),
       "Failed to parse metadata: number out of range at line 16 column 19"},
      {"price out of range", record_text({"defaultPicturePrice"}, "  \"defaultPicturePrice\": -1e999"),
       "Failed to parse metadata: number out of range at line 16 column 26"},
      {"name with a lone surrogate", record_text({"name"}, "  \"name\": \"\\udc00\""),
       "Failed to parse metadata: lone trailing surrogate in hex escape at line 16 column 18"},
      {"createdAt not a time", record_text({"createdAt"}, "  \"createdAt\": \"yesterday\""), ""},
      {"trailing white space", valid + " \t\r\n", ""},
      {"price as integer", record_text({"defaultPicturePrice"}, "  \"defaultPicturePrice\": 5"), ""},
      {"null syncedPictures", record_text({"syncedPictures"}, "  \"syncedPictures\": null"),
       "Failed to parse metadata: "},
      {"null shouldSync", record_text({"shouldSync"}, "  \"shouldSync\": null"), "Failed to parse metadata: "},
      {"pictureCount with fraction", record_text({"pictureCount"}, "  \"pictureCount\": 3.0"),
       "Failed to parse metadata: "},
      {"pictureCount beyond i32", record_text({"pictureCount"}, "  \"pictureCount\": 2147483648"),
       "Failed to parse metadata: "},
      {"missing name", record_text({"name"}), "Failed to parse metadata: missing field `name`"},
      {"first missing in table order", record_text({"createdAt", "galleryId"}),
       "Failed to parse metadata: missing field `galleryId`"},
      {"duplicate key", record_text({}, "  \"name\": \"again\""), "Failed to parse metadata: duplicate field `name`"},
      {"duplicate key that may be missing", record_text({}, "  \"shouldSync\": false"),
       "Failed to parse metadata: duplicate field `shouldSync`"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, "Failed to parse metadata: "},
      {"text after the object", valid + " x", "Failed to parse metadata: "},
      {"not an object", "[1]", "Failed to parse metadata: "},
      {"invalid UTF-8", record_text({"name"}, "  \"name\": \"\xC3(\""), "Failed to read metadata: "},
  };
  // Each case gets a fresh folder, so the file read is always the one just written.
  for (const auto& c : cases) {
    TempDir dir;
    write_text(dir.path() / "metadata.json", c.text);
    std::string got = read_error(dir.path());
    // The same text held in memory reads by the same rule.
    EXPECT_EQ(parse_error(c.text), got) << c.what;
    // An empty error means the read must succeed; otherwise only the start of the message is
    // compared.
    if (c.error.empty()) {
      EXPECT_EQ(got, "<read>") << c.what;
    } else {
      EXPECT_TRUE(got.starts_with(c.error)) << c.what << ": " << got;
    }
  }
}

// The stored record has an unknown key, lacks the optional keys, gives the price as an integer and
// has a createdAt that is not a time. A read and rewrite drops the unknown key, fills shouldSync
// with false and syncedPictures with an empty list, keeps createdAt verbatim and writes the price
// as 5.0.
TEST(GalleryRecord, RewriteNormalisesTheText) {
  TempDir dir;
  write_text(dir.path() / "metadata.json",
             record_text({"shouldSync", "syncedPictures", "defaultPicturePrice", "createdAt"},
                         "  \"defaultPicturePrice\": 5,\n  \"createdAt\": \"not a time\",\n  \"legacy\": true"));
  write_gallery_record(dir.path(), read_gallery_record(dir.path()));
  const json::Value v = json::parse(read_text(dir.path() / "metadata.json"));
  EXPECT_FALSE(v.contains("legacy"));
  EXPECT_EQ(v["shouldSync"], false);
  EXPECT_EQ(v["syncedPictures"], json::Value::array());
  EXPECT_EQ(v["createdAt"], "not a time");
  EXPECT_NE(read_text(dir.path() / "metadata.json").find("\"defaultPicturePrice\": 5.0,"), std::string::npos);
  // The empty list is written inline as [] and is the last member before the brace.
  EXPECT_NE(read_text(dir.path() / "metadata.json").find("\"syncedPictures\": []\n}"), std::string::npos);
}

TEST(GalleryRecord, ReadAndWriteFailures) {
  TempDir dir;
  // Read failures append the operating system's text to "Failed to read metadata: ".
  EXPECT_EQ(read_error(dir.path()), "Failed to read metadata: No such file or directory");
  // metadata.json becomes a folder with something inside it, so renaming a file over it fails.
  fs::create_directories(dir.path() / "metadata.json" / "inside");
  EXPECT_EQ(read_error(dir.path()), "Failed to read metadata: Is a directory");

  Gallery g;
  g.id = g.gallery_id = "x";
  // The rename over a folder fails: the folder stays and no temporary file is left.
  try {
    write_gallery_record(dir.path(), g);
    // Reached only if the write returned without throwing.
    ADD_FAILURE() << "write succeeded";
  } catch (const commands::CommandError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to write metadata: ")) << e.what();
  }
  // After the failed rename, the folder is the only entry left: no temporary file remains beside
  // it.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"metadata.json"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "metadata.json" / "inside"));

  try {
    // The target folder does not exist, so the write fails with the operating system's text.
    write_gallery_record(dir.path() / "missing", g);
    ADD_FAILURE() << "write succeeded";
  } catch (const commands::CommandError& e) {
    EXPECT_STREQ(e.what(), "Failed to write metadata: No such file or directory");
  }
}

TEST(GalleryRecord, PictureNumbers) {
  // reference_number is one-based and zero-padded to four digits. Past 9999 it widens rather than
  // wrapping; for example, position 9999 gives "10000". picture_id joins the id and the number
  // with an underscore.
  const std::pair<std::size_t, const char*> cases[] = {{0, "0001"}, {41, "0042"}, {9998, "9999"}, {9999, "10000"}};
  for (const auto& [position, want] : cases) EXPECT_EQ(gallery::reference_number(position), want);
  EXPECT_EQ(gallery::picture_id("abc", 7), "abc_7");
}

}  // namespace
}  // namespace trevallion::testing
