// The account key in a real Secret Service. These tests change the entry
// that the program uses, so they run only inside scripts/test-keyring, which
// starts a private session bus and keyring; elsewhere they are skipped.
#include "shell/platform/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "base/read_file.h"
#include "config/account_key.h"
#include "fake_app.h"
#include "shell/platform/kv_store.h"
#include "src/lib.h"

namespace trevallion {
namespace {

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* enabled = std::getenv("TREVALLION_KEYRING_TESTS");
    if (!enabled || std::string(enabled) != "1" || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs the private keyring of scripts/test-keyring";
    creds.remove();
  }
  void TearDown() override {
    if (!IsSkipped()) creds.remove();
  }
  shell::SecretServiceCredentials creds{config::account_key_entry()};
};

TEST_F(SecretService, EntryIsCreatedReplacedAndRemoved) {
  EXPECT_EQ(creds.read(), std::nullopt);
  const std::string texts[] = {"first-key", "second key \xC3\xA9", ""};
  for (const auto& text : texts) {
    creds.write(text);
    EXPECT_EQ(creds.read(), text) << text;
    EXPECT_EQ(shell::SecretServiceCredentials(config::account_key_entry()).read(), text)
        << "a second handle sees the same entry";
  }
  creds.remove();
  EXPECT_EQ(creds.read(), std::nullopt);
  EXPECT_NO_THROW(creds.remove());
}

TEST_F(SecretService, KeyWithANulCharacterIsRefusedAndTheEntryKept) {
  creds.write("kept");
  EXPECT_THROW(creds.write(std::string("ab\0cd", 5)), std::runtime_error);
  EXPECT_EQ(creds.read(), "kept");
}

class KeyringApp : public testing::FakeApp {
 public:
  shell::CredentialStore& credentials() override { return real; }
  shell::SecretServiceCredentials real{config::account_key_entry()};
};

// The answer of a call: whether it succeeded, and its value.
std::pair<bool, json::Value> answer(const std::shared_ptr<shell::AppHandle>& app, const std::string& name,
                                    json::Value arguments) {
  std::promise<std::pair<bool, json::Value>> done;
  shell::CommandCall c;
  c.name = name;
  c.arguments = std::move(arguments);
  c.reply = [&done](bool ok, std::string text) { done.set_value({ok, json::parse(text)}); };
  EXPECT_TRUE(dispatch_command(app, c));
  return done.get_future().get();
}

json::Value call(const std::shared_ptr<shell::AppHandle>& app, const std::string& name, json::Value arguments) {
  auto [ok, value] = answer(app, name, std::move(arguments));
  EXPECT_TRUE(ok) << value;
  return value;
}

std::string file_text(const std::filesystem::path& p) { return base::read_whole_file_if_any(p).value_or(""); }

TEST_F(SecretService, SaveSettingsKeepsTheKeyInTheKeyringAndNotInTheFile) {
  auto app = std::make_shared<KeyringApp>();
  app->window_open = false;
  app->store_factory = [](const std::filesystem::path& p) { return std::make_shared<shell::FileStore>(p); };
  json::Value record = {{"apiKey", "secret-123"}, {"initialized", true}};
  EXPECT_EQ(call(app, "save_settings", {{"settings", record}})["apiKey"], "secret-123");
  EXPECT_EQ(creds.read(), "secret-123");
  const std::string text = file_text(app->data_dir() / ".trevallion.dat");
  EXPECT_EQ(text.find("secret-123"), std::string::npos) << text;
  EXPECT_EQ(call(app, "get_settings", json::Value::object())["apiKey"], "secret-123");

  record["apiKey"] = nullptr;
  call(app, "save_settings", {{"settings", record}});
  EXPECT_EQ(creds.read(), std::nullopt);
  EXPECT_EQ(call(app, "get_settings", json::Value::object())["apiKey"], nullptr);
}

// A desktop without a Secret Service. scripts/test-keyring runs these twice:
// on a private session bus where nothing provides the service, and with no
// session bus at all; elsewhere they are skipped.
class NoSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* enabled = std::getenv("TREVALLION_KEYRING_TESTS");
    if (!enabled || std::string(enabled) != "absent") GTEST_SKIP() << "needs scripts/test-keyring";
  }
};

TEST_F(NoSecretService, ThereIsNoEntrySoSavingWithoutAKeySucceedsAndAKeyIsNeverKeptInClear) {
  shell::SecretServiceCredentials creds{config::account_key_entry()};
  EXPECT_EQ(creds.read(), std::nullopt);
  EXPECT_NO_THROW(creds.remove());
  EXPECT_THROW(creds.write("k"), std::runtime_error);

  auto app = std::make_shared<KeyringApp>();
  app->window_open = false;
  app->store_factory = [](const std::filesystem::path& p) { return std::make_shared<shell::FileStore>(p); };
  const std::filesystem::path file = app->data_dir() / ".trevallion.dat";
  json::Value record = {{"apiKey", nullptr}, {"initialized", true}, {"localRootFolder", "/photos"}};
  const json::Value saved_record = call(app, "save_settings", {{"settings", record}});
  EXPECT_EQ(saved_record["apiKey"], nullptr);
  EXPECT_EQ(saved_record["localRootFolder"], "/photos");
  EXPECT_EQ(call(app, "get_settings", json::Value::object())["localRootFolder"], "/photos");
  const std::string saved = file_text(file);
  EXPECT_NE(saved.find("/photos"), std::string::npos) << saved;

  record["apiKey"] = "secret-123";
  record["localRootFolder"] = "/other";
  auto [ok, failure] = answer(app, "save_settings", {{"settings", record}});
  EXPECT_FALSE(ok);
  EXPECT_TRUE(failure.get<std::string>().starts_with("Failed to save settings: ")) << failure;
  EXPECT_EQ(file_text(file), saved) << "the store file is not written";
}

}  // namespace
}  // namespace trevallion
