// The settings commands through dispatch_command: the record's reading and
// writing rules, the account key, grants, the watermark copy, failures and
// concurrent calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/read_file.h"
#include "fake_app.h"
#include "shell/platform/kv_store.h"
#include "src/lib.h"

namespace trevallion {
namespace {

using testing::FakeApp;
using testing::MemoryStore;

// Holds whether the command succeeded, together with its reply text parsed as JSON.
struct Answer {
  bool ok;
  json::Value value;
};

// Sends one command as if from the main window's page, then blocks on the promise until the reply
// callback fires. The callback parses the reply text, so every reply must be valid JSON.
Answer call(const std::shared_ptr<shell::AppHandle>& app, const std::string& name,
            json::Value arguments = json::Value::object()) {
  std::promise<Answer> done;
  shell::CommandCall c;
  c.name = name;
  c.arguments = std::move(arguments);
  c.origin = {"main", "main", "trevallion://localhost/"};
  c.reply = [&done](bool ok, std::string text) { done.set_value({ok, json::parse(text)}); };
  EXPECT_TRUE(dispatch_command(app, c));
  return done.get_future().get();
}

json::Value ok(const std::shared_ptr<shell::AppHandle>& app, const std::string& name,
               json::Value arguments = json::Value::object()) {
  Answer a = call(app, name, std::move(arguments));
  // On failure the compact reply is printed, so the error text appears in the test output.
  EXPECT_TRUE(a.ok) << json::to_compact(a.value);
  return a.value;
}

// Expects a failed command. A string reply is returned as its text and any other reply as compact
// JSON, so tests can compare a single string.
std::string failure(const std::shared_ptr<shell::AppHandle>& app, const std::string& name, json::Value arguments) {
  Answer a = call(app, name, std::move(arguments));
  EXPECT_FALSE(a.ok);
  return a.value.is_string() ? a.value.get<std::string>() : json::to_compact(a.value);
}

json::Value save_args(const json::Value& settings) { return json::Value{{"settings", settings}}; }

std::string read_file(const std::filesystem::path& p) { return base::read_whole_file_if_any(p).value_or(""); }

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Reads the raw value under "settings", before any rule that get_settings applies. It gives null
// when nothing is stored.
json::Value stored(FakeApp& app) { return app.open_store(".trevallion.dat")->get("settings").value_or(nullptr); }

// The record that get_settings answers when nothing usable is stored, with its keys in the
// answer's fixed order.
const char* kDefault =
    R"({"apiKey":null,"owner":null,"dataFolder":null,"localRootFolder":null,"initialized":false,"serverEndpoint":null})";

json::Value owner_with(const std::string& watermark) {
  return json::Value{{"name", "Ann"},    {"companyName", "Studio"}, {"address", "1 Road"},
                     {"email", "a@b.c"}, {"logoPath", ""},          {"watermarkPath", watermark}};
}

// A complete, valid record. The empty localRootFolder counts as no root in the grant tests.
json::Value record_with(const json::Value& owner) {
  json::Value r = json::Value::object();
  r["apiKey"] = "k-1";
  r["owner"] = owner;
  r["dataFolder"] = nullptr;
  r["localRootFolder"] = "";
  r["initialized"] = true;
  r["serverEndpoint"] = "https://svc.example";
  return r;
}

// A handle whose settings store is the real file-backed one.
std::shared_ptr<FakeApp> file_backed_app() {
  auto app = std::make_shared<FakeApp>();
  // The factory builds a real FileStore at the requested path, so the settings reach the disk and
  // their file form can be read back.
  app->store_factory = [](const std::filesystem::path& p) { return std::make_shared<shell::FileStore>(p); };
  return app;
}

// The cases show that a value missing initialized, holding a wrong type anywhere, or having an
// incomplete owner reads as the whole default record, with no part of it kept. Unknown keys,
// including the differently cased "ApiKey", are dropped. Known keys are answered in a fixed order
// whatever the stored order.
TEST(GetSettings, StoredValuesThatReadAsTheDefaultRecordOrAsThemselves) {
  struct Case {
    const char* what;
    const char* stored;  // nullptr: no value under "settings"
    const char* answer;  // nullptr: the default record
  };
  const Case cases[] = {
      {"nothing stored", nullptr, nullptr},
      {"not an object", R"([1,2])", nullptr},
      {"initialized missing", R"({"localRootFolder":"/photos","serverEndpoint":"x"})", nullptr},
      {"initialized not a boolean", R"({"initialized":"yes"})", nullptr},
      {"owner lacks logoPath",
       R"({"initialized":true,"owner":{"name":"a","companyName":"b","address":"c","email":"d","watermarkPath":"e"}})",
       nullptr},
      {"owner with a null text",
       R"({"initialized":true,"owner":{"name":null,"companyName":"b","address":"c","email":"d","logoPath":"","watermarkPath":"e"}})",
       nullptr},
      {"owner a text", R"({"initialized":true,"owner":"me"})", nullptr},
      {"wrong type elsewhere", R"({"initialized":true,"dataFolder":5})", nullptr},
      {"minimal", R"({"initialized":true})",
       R"({"apiKey":null,"owner":null,"dataFolder":null,"localRootFolder":null,"initialized":true,"serverEndpoint":null})"},
      {"unknown keys ignored, owner null", R"({"ApiKey":"x","owner":null,"extra":[1],"initialized":false})", nullptr},
      {"every key, answered in table order",
       R"({"serverEndpoint":"https://s","initialized":true,"localRootFolder":"","dataFolder":"/d",)"
       R"("owner":{"watermarkPath":"/w.png","logoPath":"","email":"e","address":"a","companyName":"c","name":"n","x":1},"apiKey":null})",
       R"({"apiKey":null,"owner":{"name":"n","companyName":"c","address":"a","email":"e","logoPath":"","watermarkPath":"/w.png"},)"
       R"("dataFolder":"/d","localRootFolder":"","initialized":true,"serverEndpoint":"https://s"})"},
      {"key still in the store file", R"({"initialized":true,"apiKey":"old-key"})",
       R"({"apiKey":"old-key","owner":null,"dataFolder":null,"localRootFolder":null,"initialized":true,"serverEndpoint":null})"},
  };
  for (const auto& c : cases) {
    // A fresh app per case keeps one case's stored value from reaching the next.
    auto app = std::make_shared<FakeApp>();
    if (c.stored) app->open_store(".trevallion.dat")->set("settings", json::parse(c.stored));
    // The answer is compared as compact text, so key order counts as well as content.
    EXPECT_EQ(json::to_compact(ok(app, "get_settings")), c.answer ? c.answer : kDefault) << c.what;
  }
}

TEST(GetSettings, AccountKeyComesFromTheCredentialEntryFirst) {
  struct Case {
    std::optional<std::string> entry;
    bool unreadable;
    const char* stored_key;  // JSON
    const char* answered;    // JSON
  };
  // A readable entry wins, even when it is empty. With no entry, or when the credential store
  // cannot be read, the stored key is answered, and a stored null stays null.
  const Case cases[] = {
      {"from-entry", false, R"("from-file")", R"("from-entry")"}, {"", false, R"("from-file")", R"("")"},
      {std::nullopt, false, R"("from-file")", R"("from-file")"},  {std::nullopt, false, "null", "null"},
      {"from-entry", true, R"("from-file")", R"("from-file")"},   {"from-entry", true, "null", "null"},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<FakeApp>();
    app->creds.entry = c.entry;
    app->creds.unreadable = c.unreadable;
    app->open_store(".trevallion.dat")
        ->set("settings", json::Value{{"initialized", true}, {"apiKey", json::parse(c.stored_key)}});
    EXPECT_EQ(json::to_compact(ok(app, "get_settings")["apiKey"]), c.answered) << c.stored_key;
  }
  // An unreadable stored record keeps nothing, but the entry still fills the key.
  auto app = std::make_shared<FakeApp>();
  app->creds.entry = "k";
  app->open_store(".trevallion.dat")->set("settings", json::Value{{"apiKey", "file"}});
  EXPECT_EQ(ok(app, "get_settings")["apiKey"], "k");
}

// Every case must leave the entry, the grants and the stored record untouched, so argument checks
// come before any change. The last case shows the wrong apiKey type is reported ahead of the
// missing initialized.
TEST(SaveSettings, BadArgumentFailsBeforeAnythingIsDone) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})",
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {R"({"settings":null})",
       "invalid args `settings` for command `save_settings`: invalid type: null, expected struct AppSettings"},
      {R"({"settings":{"localRootFolder":"/p"}})",
       "invalid args `settings` for command `save_settings`: missing field `initialized`"},
      {R"({"settings":{"initialized":true,"apiKey":5}})",
       "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected a string"},
      {R"({"settings":{"initialized":true,"owner":{"name":"a","companyName":"b","address":"c","email":"d","watermarkPath":"e"}}})",
       "invalid args `settings` for command `save_settings`: missing field `logoPath`"},
      {R"({"settings":{"initialized":true,"owner":[]}})",
       "invalid args `settings` for command `save_settings`: invalid type: a sequence, expected struct OwnerConfig"},
      {R"({"settings":{"apiKey":5}})",
       "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [args, text] : cases) {
    auto app = std::make_shared<FakeApp>();
    app->creds.entry = "kept";
    EXPECT_EQ(failure(app, "save_settings", json::parse(args)), text) << args;
    EXPECT_EQ(app->creds.entry, "kept");
    EXPECT_TRUE(app->scope.grants.empty());
    EXPECT_EQ(stored(*app), nullptr);
  }
}

TEST(SaveSettings, StoresTheRecordWithoutItsKeyAndKeepsTheKeyInTheEntry) {
  auto app = file_backed_app();
  json::Value record = record_with(nullptr);
  // A key in different case is unknown and must not reach the file.
  record["ApiKey"] = "capital";  // unknown: not stored
  json::Value answer = ok(app, "save_settings", save_args(record));
  EXPECT_EQ(
      json::to_compact(answer),
      R"({"apiKey":"k-1","owner":null,"dataFolder":null,"localRootFolder":"","initialized":true,"serverEndpoint":"https://svc.example"})");
  // The key goes to the credential entry, while the file holds null in its place.
  EXPECT_EQ(app->creds.entry, "k-1");
  // The file form sorts the keys alphabetically, unlike the answer's table order.
  EXPECT_EQ(read_file(app->data_dir() / ".trevallion.dat"),
            "{\n"
            "  \"settings\": {\n"
            "    \"apiKey\": null,\n"
            "    \"dataFolder\": null,\n"
            "    \"initialized\": true,\n"
            "    \"localRootFolder\": \"\",\n"
            "    \"owner\": null,\n"
            "    \"serverEndpoint\": \"https://svc.example\"\n"
            "  }\n"
            "}");
  // get_settings rebuilds the same answer from the entry and the file.
  EXPECT_EQ(json::to_compact(ok(app, "get_settings")), json::to_compact(answer));

  // Owner keys sorted too.
  ok(app, "save_settings", save_args(record_with(owner_with(""))));
  // The owner's keys are sorted in the file as well.
  EXPECT_EQ(
      json::to_compact(stored(*app)["owner"]),
      R"({"address":"1 Road","companyName":"Studio","email":"a@b.c","logoPath":"","name":"Ann","watermarkPath":""})");
}

TEST(SaveSettings, EmptyKeyIsKeptAndNullRemovesTheEntry) {
  auto app = std::make_shared<FakeApp>();
  json::Value record = record_with(nullptr);
  // An empty key is stored as an entry with an empty value. A null key instead deletes the entry.
  record["apiKey"] = "";
  EXPECT_EQ(ok(app, "save_settings", save_args(record))["apiKey"], "");
  EXPECT_EQ(app->creds.entry, "");
  EXPECT_EQ(ok(app, "get_settings")["apiKey"], "");

  record["apiKey"] = nullptr;
  EXPECT_EQ(ok(app, "save_settings", save_args(record))["apiKey"], nullptr);
  EXPECT_EQ(app->creds.entry, std::nullopt);
  EXPECT_EQ(ok(app, "get_settings")["apiKey"], nullptr);
}

// A key left in an older store file is still answered. Saving that answer moves the key into the
// entry and writes null in the file.
TEST(SaveSettings, KeyFromAnOldStoreFileMovesIntoTheEntry) {
  auto app = file_backed_app();
  write_file(app->data_dir() / ".trevallion.dat", R"({"settings":{"initialized":true,"apiKey":"legacy"}})");
  json::Value answer = ok(app, "get_settings");
  EXPECT_EQ(answer["apiKey"], "legacy");
  ok(app, "save_settings", save_args(answer));
  EXPECT_EQ(app->creds.entry, "legacy");
  EXPECT_EQ(json::parse(read_file(app->data_dir() / ".trevallion.dat"))["settings"]["apiKey"], nullptr);
}

TEST(SaveSettings, StoreFileThatIsNotJsonReadsAsNoRecordAndIsRewrittenWhole) {
  auto app = file_backed_app();
  // The truncated text reads as no record. Saving then rewrites the whole file, so it parses
  // again.
  write_file(app->data_dir() / ".trevallion.dat", "{\"settings\": {\"initialized\": tru");
  EXPECT_EQ(json::to_compact(ok(app, "get_settings")), kDefault);
  ok(app, "save_settings", save_args(record_with(nullptr)));
  EXPECT_EQ(json::parse(read_file(app->data_dir() / ".trevallion.dat"))["settings"]["serverEndpoint"],
            "https://svc.example");
}

// Its store cannot be opened, which is the failure when no data folder is available.
class NoStoreApp : public FakeApp {
 public:
  std::shared_ptr<shell::KeyValueStore> open_store(const std::string&) override {
    throw std::runtime_error("no data folder");
  }
};

// Both commands fail with the thrown text behind a fixed prefix. The save prints no watermark
// line, grants nothing and leaves the entry unset, even though its record names a root folder and
// a watermark.
TEST(SettingsFailures, StoreThatCannotBeOpenedChangesNothing) {
  auto app = std::make_shared<NoStoreApp>();
  EXPECT_EQ(failure(app, "get_settings", json::Value::object()), "Failed to access store: no data folder");
  json::Value record = record_with(owner_with("/nonexistent/w.png"));
  record["localRootFolder"] = "/photos";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(failure(app, "save_settings", save_args(record)), "Failed to access store: no data folder");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(app->scope.grants.empty());
  EXPECT_EQ(app->creds.entry, std::nullopt);
}

// The credential write fails both for setting a key and for deleting one with null. Each time, the
// store gets no record and no file is created.
TEST(SettingsFailures, CredentialWriteFailureLeavesTheStoreUntouched) {
  auto app = file_backed_app();
  app->creds.fail_write = true;
  for (const char* key : {R"("k")", "null"}) {
    json::Value record = record_with(nullptr);
    record["apiKey"] = json::parse(key);
    EXPECT_EQ(failure(app, "save_settings", save_args(record)), "Failed to save settings: credential store locked");
    EXPECT_EQ(stored(*app), nullptr);
    EXPECT_FALSE(std::filesystem::exists(app->data_dir() / ".trevallion.dat"));
  }
}

// The store refuses to save, so the command fails. Yet get_settings then answers the new record,
// so it was already set in the open store.
TEST(SettingsFailures, FailedFileSaveKeepsTheNewRecordInTheOpenStore) {
  auto app = std::make_shared<FakeApp>();
  auto store = std::dynamic_pointer_cast<MemoryStore>(app->open_store(".trevallion.dat"));
  store->fail_save = true;
  EXPECT_EQ(failure(app, "save_settings", save_args(record_with(nullptr))), "Failed to save settings: save refused");
  EXPECT_EQ(ok(app, "get_settings")["serverEndpoint"], "https://svc.example");
}

// Refuses every grant by throwing, and allows no path.
class RefusingScope : public shell::FileScope {
 public:
  void grant(const std::filesystem::path&, bool) override { throw std::runtime_error("scope closed"); }
  bool allows(const std::filesystem::path&) const override { return false; }
};

class RefusingScopeApp : public FakeApp {
 public:
  shell::FileScope& file_scope() override { return refusing; }
  RefusingScope refusing;
};

// With a window open, the configuration folder is granted. The root is granted only when it is a
// non-empty text and a window is open. Only the root grant prints a line.
TEST(SettingsGrants, RootAndConfigurationFoldersAreGrantedWithTheirLines) {
  struct Case {
    const char* root;  // JSON
    bool window;
    bool granted;
  };
  const Case cases[] = {
      {R"("/photos/root")", true, true},
      {R"("")", true, false},
      {"null", true, false},
      {R"("/photos/root")", false, false},
  };
  for (const char* command : {"get_settings", "save_settings"}) {
    for (const auto& c : cases) {
      auto app = std::make_shared<FakeApp>();
      app->window_open = c.window;
      json::Value record = record_with(nullptr);
      record["localRootFolder"] = json::parse(c.root);
      app->open_store(".trevallion.dat")->set("settings", record);
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      // save_settings takes the record as its argument, while get_settings takes none.
      ok(app, command, std::string(command) == "save_settings" ? save_args(record) : json::Value::object());
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      // Each grant is recorded as the path paired with the flag that was passed to grant.
      std::set<std::pair<std::string, bool>> want;
      if (c.window) want.insert({app->config_dir().string(), true});
      if (c.granted) want.insert({"/photos/root", true});
      EXPECT_EQ(app->scope.grants, want) << command << " " << c.root;
      EXPECT_EQ(out, c.granted ? "Successfully granted filesystem access to: /photos/root\n" : "") << command << c.root;
    }
  }
}

// A refused root grant prints a warning to standard error instead of the success line. The command
// still succeeds and answers the record unchanged.
TEST(SettingsGrants, RefusedRootFolderWarnsAndTheCommandGoesOn) {
  for (const char* command : {"get_settings", "save_settings"}) {
    auto app = std::make_shared<RefusingScopeApp>();
    json::Value record = record_with(nullptr);
    record["localRootFolder"] = "/photos";
    app->open_store(".trevallion.dat")->set("settings", record);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    json::Value answer =
        ok(app, command, std::string(command) == "save_settings" ? save_args(record) : json::Value::object());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Could not grant filesystem access to /photos: scope closed\n");
    EXPECT_EQ(answer["localRootFolder"], "/photos");
  }
}

TEST(SettingsGrants, RootFolderWithANulNamesNoFolderAndIsNeverGranted) {
  // The length of 16 keeps the NUL and the "/.." after it: 12 bytes, the NUL, then 3.
  const std::string root("/photos/root\0/..", 16);
  for (const char* command : {"get_settings", "save_settings"}) {
    auto app = std::make_shared<FakeApp>();
    json::Value record = record_with(nullptr);
    record["localRootFolder"] = root;
    app->open_store(".trevallion.dat")->set("settings", record);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    json::Value answer =
        ok(app, command, std::string(command) == "save_settings" ? save_args(record) : json::Value::object());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Could not grant filesystem access to " + root + ": No such file or directory\n");
    // Only the configuration folder is granted, never the root or the path cut at its NUL.
    EXPECT_EQ(app->scope.grants, (std::set<std::pair<std::string, bool>>{{app->config_dir().string(), true}}))
        << command;
    EXPECT_EQ(answer["localRootFolder"], root);
  }
}

TEST(SettingsGrants, SaveCreatesTheConfigurationFolderButGetDoesNot) {
  auto app = std::make_shared<FakeApp>();
  // The configuration folder is removed first, so the checks show which command makes it.
  std::filesystem::remove_all(app->config_dir());
  ok(app, "get_settings");
  EXPECT_FALSE(std::filesystem::exists(app->config_dir()));
  ok(app, "save_settings", save_args(record_with(nullptr)));
  EXPECT_TRUE(std::filesystem::is_directory(app->config_dir()));
}

class WatermarkTest : public ::testing::Test {
 protected:
  // Each test gets its own app, and the watermark sources sit in a folder under that app's root.
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::filesystem::path sources = app->root.path() / "chosen";
  void SetUp() override { std::filesystem::create_directories(sources); }

  struct Saved {
    json::Value answer;
    std::string out, err;
  };
  // Captures standard output and standard error around a single save_settings call.
  Saved save(const std::string& watermark) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    json::Value answer = ok(app, "save_settings", save_args(record_with(owner_with(watermark))));
    Saved s{answer, ::testing::internal::GetCapturedStdout(), ::testing::internal::GetCapturedStderr()};
    return s;
  }
};

TEST_F(WatermarkTest, CopyIsNamedByTheSourceExtension) {
  // The copy keeps the text after the last dot, letter case included. A name with no extension, or
  // one starting with a dot, gets ".png". A trailing dot keeps an empty extension.
  const std::pair<const char*, const char*> cases[] = {
      {"mark.png", "watermark.png"}, {"mark.PNG", "watermark.PNG"}, {"logo.final.jpeg", "watermark.jpeg"},
      {"mark", "watermark.png"},     {".mark", "watermark.png"},    {"mark.", "watermark."},
  };
  for (const auto& [name, copy] : cases) {
    const std::filesystem::path source = sources / name;
    write_file(source, std::string("bytes of ") + name);
    Saved s = save(source.string());
    const std::filesystem::path dest = app->config_dir() / copy;
    EXPECT_EQ(s.answer["owner"]["watermarkPath"], dest.string()) << name;
    EXPECT_EQ(s.out, "Copied watermark to \"" + dest.string() + "\"\n");
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(read_file(dest), std::string("bytes of ") + name);
    // The stored record points at the copy, not at the source.
    EXPECT_EQ(stored(*app)["owner"]["watermarkPath"], dest.string());
  }
}

TEST_F(WatermarkTest, CopyReplacesAnEarlierOneAndSavingTheCopyItselfCopiesNothing) {
  write_file(sources / "a.png", "first");
  Saved first = save((sources / "a.png").string());
  write_file(sources / "b.png", "second");
  // The second source replaces the content of the earlier copy.
  save((sources / "b.png").string());
  EXPECT_EQ(read_file(app->config_dir() / "watermark.png"), "second");

  // The record as get_settings answers it points at the copy already.
  json::Value answer = ok(app, "get_settings");
  ::testing::internal::CaptureStdout();
  // The answer's watermarkPath is already the copy, so saving it copies nothing and prints
  // nothing.
  json::Value again = ok(app, "save_settings", save_args(answer));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(again["owner"]["watermarkPath"], first.answer["owner"]["watermarkPath"]);
  EXPECT_EQ(read_file(app->config_dir() / "watermark.png"), "second");
}

TEST_F(WatermarkTest, NothingToCopyOrACopyThatFailsKeepsThePath) {
  std::filesystem::create_directories(sources / "folder.png");
  write_file(sources / "mark.png", "img");
  std::filesystem::create_symlink(sources / "nowhere.png", sources / "dangling.png");
  struct Case {
    std::string path;
    std::string err;
  };
  // A missing or dangling source is skipped silently. A folder, a device or a file that cannot be
  // read prints a reason, yet the command succeeds and keeps the path as sent.
  std::vector<Case> cases = {
      {"", ""},
      {(sources / "missing.png").string(), ""},
      // Nothing there either.
      {(sources / "dangling.png").string(), ""},
      {(sources / "folder.png").string(), "Failed to copy watermark: Is a directory\n"},
      {"/dev/null", "Failed to copy watermark: Invalid argument\n"},
      // A regular file whose every read fails.
      {"/proc/self/mem", "Failed to copy watermark: Input/output error\n"},
      // A NUL names no file, though the path cut at it does.
      {(sources / "mark.png").string() + std::string("\0x.gif", 6), ""},
      {(sources / "mark.png").string() + std::string("\0", 1), ""},
  };
  // A sysfs file says 4096 bytes and holds a few: it ends before the size it
  // had when opened.
  const std::string cpus = "/sys/devices/system/cpu/online";
  struct stat st {};
  const std::string held = read_file(cpus);
  // The sysfs case is added only when its stated size exceeds what reading yields. Otherwise the
  // test fails, so the case is never silently skipped.
  if (::stat(cpus.c_str(), &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > held.size()) {
    cases.push_back({cpus, "Failed to copy watermark: " + cpus + " ended after " + std::to_string(held.size()) +
                               " of the " + std::to_string(st.st_size) + " bytes it had when opened\n"});
  } else {
    ADD_FAILURE() << cpus << " is not a file that ends before its size on this machine";
  }
  for (const auto& c : cases) {
    Saved s = save(c.path);
    EXPECT_EQ(s.answer["owner"]["watermarkPath"], c.path);
    EXPECT_EQ(stored(*app)["owner"]["watermarkPath"], c.path);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, c.err) << c.path;
  }
  // No case left a copy, including the ".gif" name that the path cut at its NUL would give.
  EXPECT_FALSE(std::filesystem::exists(app->config_dir() / "watermark.png"));
  EXPECT_FALSE(std::filesystem::exists(app->config_dir() / "watermark.gif"));

  ::testing::internal::CaptureStdout();
  // A record with a null owner copies nothing and prints nothing.
  ok(app, "save_settings", save_args(record_with(nullptr)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(WatermarkTest, CopyThatCannotBeWrittenWholeKeepsTheEarlierOne) {
  write_file(sources / "small.png", "earlier");
  // Makes an earlier copy, so the test can see whether the failed copy disturbs it.
  save((sources / "small.png").string());
  const std::filesystem::path large = sources / "large.png";
  // The source is 1 MiB, four times the 256 KiB limit set below.
  write_file(large, std::string(1 << 20, 'w'));
  // A file size limit stands in for a full disk: writes past it fail with EFBIG.
  struct sigaction ignore {
  }, before{};
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit{}, usual{};
  ::getrlimit(RLIMIT_FSIZE, &usual);
  limit = usual;
  limit.rlim_cur = 256 << 10;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The limits are restored right after the save, so the rest of the test and later tests run
  // normally.
  const Saved s = save(large.string());
  ::setrlimit(RLIMIT_FSIZE, &usual);
  ::sigaction(SIGXFSZ, &before, nullptr);

  EXPECT_EQ(s.answer["owner"]["watermarkPath"], large.string());
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "Failed to copy watermark: File too large\n");
  const std::string copy = read_file(app->config_dir() / "watermark.png");
  // The earlier copy keeps its bytes, and the folder holds only that one file, so no partial copy
  // is left behind.
  EXPECT_TRUE(copy == "earlier") << "the copy holds " << copy.size() << " other bytes";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app->config_dir()), {}), 1);
}

TEST_F(WatermarkTest, NamedPipeEndsTheCommandWithoutBlocking) {
  const std::filesystem::path fifo = sources / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The save runs on another thread, so a blocked open or read can be noticed within the 60 second
  // bound.
  auto saved = std::async(std::launch::async, [&] { return save(fifo.string()); });
  if (saved.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // A writer that comes and goes lets a blocked reader see the end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening a writer and closing it again lets a reader blocked on the pipe see its end, so the
    // test can still finish.
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "save_settings blocked on a named pipe";
  }
  const Saved s = saved.get();
  EXPECT_EQ(s.answer["owner"]["watermarkPath"], fifo.string());
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "Failed to copy watermark: Invalid argument\n");
  // The configuration folder stays empty.
  EXPECT_EQ(std::filesystem::directory_iterator(app->config_dir()), std::filesystem::directory_iterator());
}

// A configuration folder whose parent is a regular file cannot be made.
class ConfigUnderAFileApp : public FakeApp {
 public:
  // A regular file named "file" under the root means no folder can be made beneath it.
  ConfigUnderAFileApp() { write_file(root.path() / "file", "x"); }
  std::filesystem::path config_dir() override { return root.path() / "file" / "config"; }
};

TEST(Watermark, ConfigurationFolderThatCannotBeMadeFailsTheCopyWithItsReason) {
  auto app = std::make_shared<ConfigUnderAFileApp>();
  const std::filesystem::path mark = app->root.path() / "mark.png";
  write_file(mark, "img");
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const json::Value answer = ok(app, "save_settings", save_args(record_with(owner_with(mark.string()))));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The copy fails with the reason from the folder creation, and the path is kept as sent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to copy watermark: Not a directory\n");
  EXPECT_EQ(answer["owner"]["watermarkPath"], mark.string());
}

class OddConfigApp : public FakeApp {
 public:
  // The configuration path holds a byte that is not UTF-8 and a double quote.
  std::filesystem::path config_dir() override { return root.path() / "conf\xff\"ig"; }
};

TEST(Watermark, ConfigurationFolderNotUtf8IsReplacedInTheAnswerAndEscapedInTheLine) {
  auto app = std::make_shared<OddConfigApp>();
  write_file(app->root.path() / "w.png", "img");
  ::testing::internal::CaptureStdout();
  json::Value answer =
      ok(app, "save_settings", save_args(record_with(owner_with((app->root.path() / "w.png").string()))));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The answer's text holds replacement bytes in place of that byte.
  EXPECT_EQ(answer["owner"]["watermarkPath"], (app->root.path() / "conf\xEF\xBF\xBD\"ig" / "watermark.png").string());
  // The printed line escapes the byte as the text \xFF and the quote with a backslash.
  EXPECT_EQ(out, "Copied watermark to \"" + app->root.path().string() + "/conf\\xFF\\\"ig/watermark.png\"\n");
  // The copy is written to the real, unaltered folder name.
  EXPECT_EQ(read_file(app->config_dir() / "watermark.png"), "img");
}

TEST(SelectFolder, AnswersNullWithOrWithoutArguments) {
  auto app = std::make_shared<FakeApp>();
  // select_folder answers null whether or not arguments are given.
  EXPECT_EQ(ok(app, "select_folder"), nullptr);
  EXPECT_EQ(ok(app, "select_folder", json::Value{{"path", 1}}), nullptr);
}

TEST(SettingsConcurrency, TwoSavesLeaveTheLaterRecordInStoreAndFile) {
  // Twenty rounds vary the interleaving of the two saves. Whichever finishes last, the store, the
  // file and the entry must all agree.
  for (int round = 0; round < 20; ++round) {
    auto app = file_backed_app();
    // With no window open, no configuration folder is granted.
    app->window_open = false;
    json::Value a = record_with(nullptr), b = record_with(nullptr);
    a["localRootFolder"] = "/a";
    b["localRootFolder"] = "/b";
    b["apiKey"] = "k-2";
    auto fa = std::async(std::launch::async, [&] { return call(app, "save_settings", save_args(a)); });
    auto fb = std::async(std::launch::async, [&] { return call(app, "save_settings", save_args(b)); });
    ASSERT_TRUE(fa.get().ok);
    ASSERT_TRUE(fb.get().ok);
    const json::Value in_store = stored(*app);
    const json::Value in_file = json::parse(read_file(app->data_dir() / ".trevallion.dat"))["settings"];
    EXPECT_EQ(in_store, in_file);
    const std::string root = in_store["localRootFolder"];
    ASSERT_TRUE(root == "/a" || root == "/b");
    // The root and the key come from the same save: "/a" goes with k-1 and "/b" with k-2.
    EXPECT_EQ(app->creds.entry, root == "/a" ? "k-1" : "k-2");
  }
}

TEST(SettingsConcurrency, GetDuringSavesAnswersOneWholeRecord) {
  auto app = file_backed_app();
  app->window_open = false;
  json::Value a = record_with(owner_with("")), b = record_with(nullptr);
  a["localRootFolder"] = "/a";
  b["localRootFolder"] = "/b";
  b["apiKey"] = "k-2";
  b["serverEndpoint"] = nullptr;
  ok(app, "save_settings", save_args(a));
  // The expected record is taken from get_settings itself, so it is in the answer's form and
  // order.
  const std::string want_a = json::to_compact(ok(app, "get_settings"));
  const std::string want_b =
      R"({"apiKey":"k-2","owner":null,"dataFolder":null,"localRootFolder":"/b","initialized":true,"serverEndpoint":null})";
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    // Even i saves b and odd i saves a, alternating for 100 calls.
    for (int i = 0; i < 100; ++i) call(app, "save_settings", save_args(i % 2 ? a : b));
    stop = true;
  });
  // The reader keeps asking until the saver is done. Every answer must be one whole record, never
  // fields mixed from both.
  while (!stop) {
    const std::string got = json::to_compact(ok(app, "get_settings"));
    EXPECT_TRUE(got == want_a || got == want_b) << got;
  }
  saver.join();
}

}  // namespace
}  // namespace trevallion
