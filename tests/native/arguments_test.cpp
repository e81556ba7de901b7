// Arguments as the page sends them: the request body's text, read key by key.
// A fault met while an argument is read is reported under that argument's key;
// a fault in a key the command does not take never fails the call; a body
// that is not one JSON object keeps its own error.
#include <gtest/gtest.h>

#include "gallery_tree.h"

namespace trevallion::testing {
namespace {

// Calls `name` with `body` as the request body's text.
Answer call_with_body(GalleryTree& tree, const std::string& name, const std::string& body) {
  // The promise and future make the test block until the reply callback has run, whether the
  // dispatcher answers before it returns or later.
  std::promise<std::pair<bool, std::string>> done;
  auto answered = done.get_future();
  shell::CommandCall c;
  c.name = name;
  // The body goes in as its raw text. Each case's expected error shows that faults come to light
  // only as the command reads each of its keys.
  c.arguments = json::Document::from_text(body);
  // `done` is captured by reference. The get() below waits on it, so the promise outlives the
  // reply.
  c.reply = [&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); };
  std::shared_ptr<shell::AppHandle> handle = tree.app;
  // A false return is recorded as a test failure tagged with the command's name.
  EXPECT_TRUE(dispatch_command(handle, c)) << name;
  auto [ok, text] = answered.get();
  // The answer's text is also parsed so that the tests can look inside it, such as for "pictures"
  // and "name".
  return Answer{ok, text, json::parse(text)};
}

// Builds nested empty arrays. For example, deep(3) gives "[[[]]]". 200 levels already trip the
// recursion limit, as the fourth case expects.
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The request's fields are kept without braces so that cases can splice extra keys in beside them.
const std::string kRequest = R"("name":"n","isPublic":true,"shouldSync":false)";

TEST(ArgumentsFromTheBody, FaultsAreTheArgumentsThatHoldThem) {
  struct Case {
    const char* command;
    std::string body;
    std::string failure;
  };
  // Each fault is expected under the key that holds it. The last update_gallery case names `id`,
  // even though `request` comes first in its text and also holds a duplicate.
  const Case cases[] = {
      {"save_settings", R"({"settings":{"initialized":true,"initialized":false}})",
       "invalid args `settings` for command `save_settings`: duplicate field `initialized` at line 1 column 33"},
      {"save_settings", R"({"settings":{"initialized":true,"serverEndpoint":1e400}})",
       "invalid args `settings` for command `save_settings`: number out of range at line 1 column 50"},
      {"save_settings", R"({"settings":{"initialized":true,"owner":{"name":"\ud800"}}})",
       "invalid args `settings` for command `save_settings`: lone leading surrogate in hex escape at line 1 column 56"},
      {"save_settings", "{\"settings\":\n  " + deep(200) + "}",
       "invalid args `settings` for command `save_settings`: recursion limit exceeded at line 2 column 131"},
      {"get_gallery", R"({"id":"a","id":"b"})",
       "invalid args `id` for command `get_gallery`: duplicate field `id` at line 1 column 11"},
      {"get_gallery", R"({"id":"\udc00"})",
       "invalid args `id` for command `get_gallery`: lone trailing surrogate in hex escape at line 1 column 14"},
      {"upload_pictures", R"({"galleryId":"G","filePaths":["a",-1e400]})",
       "invalid args `filePaths` for command `upload_pictures`: number out of range at line 1 column 35"},
      {"update_gallery", R"({"id":"G","request":{)" + kRequest + R"(,"defaultPicturePrice":1e999}})",
       "invalid args `request` for command `update_gallery`: number out of range at line 1 column 90"},
      {"update_gallery", R"({"request":{"name":1,"name":2},"id":"G","id":"G"})",
       "invalid args `id` for command `update_gallery`: duplicate field `id` at line 1 column 41"},
      // Not JSON, or not one object: the body's own error, whatever the command takes.
      {"get_galleries", R"({"x":)",
       "invalid args for command get_galleries: EOF while parsing a value at line 1 column 5"},
      {"get_galleries", R"({"x":1,})",
       "invalid args for command get_galleries: key must be a string at line 1 column 8"},
      {"get_galleries", R"({"x":"\q"})", "invalid args for command get_galleries: invalid escape at line 1 column 8"},
      {"get_galleries", R"({"x":[1 2]})",
       "invalid args for command get_galleries: expected `,` or `]` at line 1 column 9"},
      {"get_gallery", R"({"id":"G"} x)",
       "invalid args for command get_gallery: trailing characters at line 1 column 12"},
      {"get_gallery", R"(["G"])",
       "invalid args for command get_gallery: invalid type: a sequence, expected a map at line 1 column 1"},
      {"get_settings", "{\"x\":\"\xFF\"}", "invalid args for command get_settings: stream did not contain valid UTF-8"},
  };
  // Each case gets its own fresh tree with gallery G. The metadata bytes are snapshotted so that
  // any write by the command would show.
  for (const auto& c : cases) {
    GalleryTree tree;
    const fs::path g = tree.add("G");
    const std::string before = read_text(g / "metadata.json");
    const Answer a = call_with_body(tree, c.command, c.body);
    EXPECT_EQ(a.error(), c.failure) << c.command << " " << c.body;
    // Unchanged metadata shows that a rejected call never reached the command's work.
    EXPECT_EQ(read_text(g / "metadata.json"), before) << "the body never ran";
  }
}

TEST(ArgumentsFromTheBody, KeysTheCommandDoesNotTakeAreIgnoredWhateverTheyHold) {
  // Duplicate keys, an out-of-range number, a lone surrogate, a nested duplicate and 300 levels of
  // nesting. Each of these fails a call when it sits under a key the command reads.
  const std::string extras = R"("x":1,"x":2,"n":1e999,"s":"\ud800","o":{"k":1,"k":2},"d":)" + deep(300);
  struct Case {
    const char* command;
    std::string body;
    std::string plain;  // the same call without the extra keys
  };
  const Case cases[] = {
      {"get_galleries", "{" + extras + "}", "{}"},
      {"get_settings", "{" + extras + "}", "{}"},
      {"select_folder", "{" + extras + "}", ""},
      {"get_gallery", R"({"id":"G",)" + extras + "}", R"({"id":"G"})"},
      {"get_gallery", R"({"id":"nope",)" + extras + "}", R"({"id":"nope"})"},
      // Keys a record does not know are skipped like the call's own extra keys.
      {"update_gallery", R"({"id":"G","request":{)" + kRequest + "," + extras + "}}",
       R"({"id":"G","request":{)" + kRequest + "}}"},
      {"save_settings", R"({"settings":{"initialized":true,"owner":null,)" + extras + "}}",
       R"({"settings":{"initialized":true}})"},
      {"save_settings",
       R"({"settings":{"initialized":true,"owner":{"name":"A","companyName":"","address":"","email":"","logoPath":"","watermarkPath":"",)" +
           extras + "}}}",
       R"({"settings":{"initialized":true,"owner":{"name":"A","companyName":"","address":"","email":"","logoPath":"","watermarkPath":""}}})"},
  };
  // Two separate trees, so that the calls with and without extras each start from the same state.
  for (const auto& c : cases) {
    GalleryTree with_extras, plain;
    with_extras.add("G");
    plain.add("G");
    const Answer a = call_with_body(with_extras, c.command, c.body);
    const Answer b = call_with_body(plain, c.command, c.plain);
    EXPECT_EQ(a.ok, b.ok) << c.command << " " << c.body << ": " << a.text;
    // For answers holding "pictures", only "name" is compared across the two trees. Any other
    // answer must match the plain call's text exactly.
    if (a.ok && a.value.is_object() && a.value.contains("pictures")) {
      EXPECT_EQ(a.value["name"], b.value["name"]);
    } else {
      EXPECT_EQ(a.text, b.text) << c.command << " " << c.body;
    }
    // Besides matching the plain call, no answer may mention an argument error.
    EXPECT_EQ(a.text.find("invalid args"), std::string::npos) << a.text;
  }
}

}  // namespace
}  // namespace trevallion::testing
