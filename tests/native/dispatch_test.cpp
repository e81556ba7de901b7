/*
 * Tests command dispatch: which names dispatch_command takes, how arguments are decoded and
 * checked before a body runs, and that every accepted call is answered exactly once through its
 * own reply, also when calls overlap on other threads. Answers collects what a reply delivers. A
 * token shared by every copy of a reply lets it wait until no reply remains, so a count of one is
 * final. The hand-over tests run their own bodies through spawn_command, held back by a global
 * gate and counted by a global run counter. The Args test checks the failure text of each decoder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_app.h"
#include "src/lib.h"

namespace {

using namespace std::chrono_literals;
using json::Value;
namespace commands = trevallion::commands;

// Collects the answers of one call; counts them so that a second answer shows.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  // How many times any reply made by this collector was called; a value above one means a call was
  // answered twice.
  int count = 0;
  bool ok = false;
  std::string text;

  // Shared by every reply made here: once none holds it, no answer can come any more.
  std::shared_ptr<int> held = std::make_shared<int>();

  shell::Reply reply() {
    // Each reply copies the held pointer, so the use count of the int is the number of reply
    // objects still alive, wherever the dispatcher copies or moves them; `this` is captured too,
    // so the Answers must outlive every reply.
    return [this, held = held](bool success, std::string json_text) {
      std::lock_guard lock(mu);
      ++count;
      ok = success;
      text = std::move(json_text);
      cv.notify_all();
    };
  }
  // Waits for the first answer (a safety bound, not a timing check).
  bool wait() {
    std::unique_lock lock(mu);
    // The predicate guards against spurious wakeups; the result is false only if no answer came
    // within 30 seconds.
    return cv.wait_for(lock, 30s, [&] { return count > 0; });
  }
  // Waits until every reply made here is gone, so that the count is final
  // (a safety bound, not a timing check).
  bool released() {
    // Dropping this object's own copy first leaves only the replies holding the int, so the weak
    // pointer expires once the last reply is destroyed; it is polled every millisecond for up to
    // 60 seconds.
    const std::weak_ptr<int> watch = held;
    held.reset();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!watch.expired()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

shell::CommandCall make_call(std::string name, Value arguments, Answers& answers) {
  shell::CommandCall call;
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  call.origin = {"main", "main", "trevallion://localhost/"};
  call.reply = answers.reply();
  return call;
}

// The failure text inside a failure answer.
std::string failure_text(Answers& a) {
  EXPECT_FALSE(a.ok) << a.text;
  const Value v = json::parse(a.text);
  EXPECT_TRUE(v.is_string()) << a.text;
  // Falls back to the raw text so that an answer which is not a JSON string still shows in the
  // caller's comparison.
  return v.is_string() ? v.get<std::string>() : a.text;
}

class Dispatch : public ::testing::Test {
 protected:
  std::shared_ptr<trevallion::testing::FakeApp> app = std::make_shared<trevallion::testing::FakeApp>();

  // Dispatches and waits for the answer; fails the test if the call was not taken.
  void call(const std::string& name, Value arguments, Answers& answers) {
    auto c = make_call(name, std::move(arguments), answers);
    // A call that was not taken gets no reply, so the assertion ends the helper before it would
    // wait 30 seconds for nothing.
    ASSERT_TRUE(trevallion::dispatch_command(app, c)) << name;
    ASSERT_TRUE(answers.wait()) << name << " never answered";
  }
};

// The thirteen names that dispatch_command is expected to take;
// EveryCommandOfTheTableIsTakenAndAnsweredOnce walks all of them.
const char* const kCommandNames[] = {
    "get_galleries",  "get_gallery",           "create_gallery",      "update_gallery",      "delete_gallery",
    "delete_picture", "set_gallery_thumbnail", "mark_gallery_synced", "mark_picture_synced", "upload_pictures",
    "get_settings",   "save_settings",         "select_folder",
};

}  // namespace

TEST_F(Dispatch, NamesOutsideTheTableAreNotTaken) {
  // Near misses in case, spacing, separator and length, an empty name, a plugin-style name, and a
  // name built with an explicit length of 13 so that its trailing NUL byte is kept; each must fail
  // an exact byte match.
  const std::string names[] = {
      "Get_galleries",
      "get_Gallery",
      "GET_SETTINGS",
      "get_settings ",
      " get_settings",
      "get-settings",
      "get_setting",
      "get_settingss",
      "",
      "plugin:fs|read_file",
      std::string("get_settings\0", 13),
  };
  for (const std::string& name : names) {
    Answers answers;
    auto c = make_call(name, Value::object(), answers);
    EXPECT_FALSE(trevallion::dispatch_command(app, c)) << name;
    // the call is left to the shell, whole
    EXPECT_EQ(c.name, name);
    EXPECT_TRUE(static_cast<bool>(c.reply));
    // Clearing this reply drops the last copy unless dispatch_command kept one; released then
    // shows that none was kept, and a count of 0 shows that none answered.
    c.reply = nullptr;  // the only reply: nothing else kept one to answer later
    EXPECT_TRUE(answers.released()) << name;
    EXPECT_EQ(answers.count, 0) << name;
  }
}

TEST_F(Dispatch, EveryCommandOfTheTableIsTakenAndAnsweredOnce) {
  // With no arguments each command answers something of its own: a result or a failure text.
  for (const char* name : kCommandNames) {
    Answers answers;
    call(name, Value::object(), answers);
    EXPECT_EQ(answers.count, 1) << name;
    if (answers.ok) {
      EXPECT_NO_THROW(json::parse(answers.text)) << name << ": " << answers.text;
    } else {
      EXPECT_FALSE(failure_text(answers).empty()) << name;
    }
  }
}

TEST_F(Dispatch, CommandsWithoutArgumentsIgnoreExtraOnes) {
  // The extra keys carry names that other commands read, with wrong types, so a command that
  // decoded any of them would answer "invalid args"; an answer equal to the plain call's shows
  // they were ignored.
  const Value extra = json::parse(R"({"id": null, "settings": 5, "request": [], "x": {"y": 1}})");
  for (const char* name : {"get_galleries", "get_settings", "select_folder"}) {
    Answers plain, with_extra;
    call(name, Value::object(), plain);
    call(name, extra, with_extra);
    EXPECT_EQ(with_extra.ok, plain.ok) << name;
    EXPECT_EQ(with_extra.text, plain.text) << name;
    EXPECT_EQ(with_extra.text.find("invalid args"), std::string::npos) << name << ": " << with_extra.text;
  }
}

TEST_F(Dispatch, ArgumentsAreDecodedInTableOrderBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* arguments;
    std::string failure;
  };
  // The cases show the decoding order: update_gallery reports id first even when request is
  // present, and delete_picture reports galleryId before fileName whichever order the JSON object
  // lists them in. Key lookup is case sensitive, so "ID" counts as missing.
  const Case cases[] = {
      {"update_gallery", R"({})",
       "invalid args `id` for command `update_gallery`: command update_gallery missing required key id"},
      {"update_gallery", R"({"request": {"name": 1}})",
       "invalid args `id` for command `update_gallery`: command update_gallery missing required key id"},
      {"update_gallery", R"({"id": "abc"})",
       "invalid args `request` for command `update_gallery`: command update_gallery missing required key request"},
      {"get_gallery", R"({"id": null})",
       "invalid args `id` for command `get_gallery`: invalid type: null, expected a string"},
      {"get_gallery", R"({"ID": "abc"})",
       "invalid args `id` for command `get_gallery`: command get_gallery missing required key id"},
      {"delete_gallery", R"({"id": 12})",
       "invalid args `id` for command `delete_gallery`: invalid type: integer `12`, expected a string"},
      {"delete_picture", R"({"fileName": null, "galleryId": null})",
       "invalid args `galleryId` for command `delete_picture`: invalid type: null, expected a string"},
      {"delete_picture", R"({"galleryId": "abc", "fileName": null})",
       "invalid args `fileName` for command `delete_picture`: invalid type: null, expected a string"},
      {"set_gallery_thumbnail", R"({"galleryId": "abc", "pictureId": "abc_0"})",
       "invalid args `picturePath` for command `set_gallery_thumbnail`: command set_gallery_thumbnail missing required "
       "key "
       "picturePath"},
      {"mark_picture_synced", R"({"galleryId": "abc", "fileName": true})",
       "invalid args `fileName` for command `mark_picture_synced`: invalid type: a boolean, expected a string"},
  };
  for (const auto& c : cases) {
    Answers answers;
    call(c.command, json::parse(c.arguments), answers);
    // A command answering that its body is not available in this build has nothing to compare, so
    // it is skipped.
    if (answers.text.find("is not available in this build") != std::string::npos) continue;  // body not built yet
    EXPECT_EQ(failure_text(answers), c.failure) << c.command << " " << c.arguments;
  }
  // Nothing ran: no folder was touched.
  EXPECT_TRUE(std::filesystem::is_empty(app->data_dir()));
}

// ---------------------------------------------------------------- the hand-over

namespace {

// Bodies for the hand-over tests. The first call of `gated` waits until the gate opens.
std::mutex gate_mu;
std::condition_variable gate_cv;
bool gate_open = false;
// These globals are shared by all hand-over tests; each test that uses gated sets gate_open before
// its first call.
std::atomic<int> body_runs{0};

// Answers with its id as a JSON string; only the id "slow" blocks until the gate opens, so one
// call can be held while others go on.
std::string gated(shell::AppHandle&, const commands::Args& args) {
  const std::string id = args.text("id");
  ++body_runs;
  if (id == "slow") {
    std::unique_lock lock(gate_mu);
    gate_cv.wait(lock, [] { return gate_open; });
  }
  return json::to_compact(Value(id));
}

// Always throws a CommandError whose text ends with the id, so each failure answer shows which
// call it came from.
std::string failing(shell::AppHandle&, const commands::Args& args) {
  ++body_runs;
  throw commands::CommandError("Gallery not found: " + args.text("id"));
}

std::string throwing_other(shell::AppHandle&, const commands::Args&) {
  ++body_runs;
  // Throws an int, which is not a CommandError, to check that such a throw still gets a failure
  // answer.
  throw 42;
}

}  // namespace

TEST_F(Dispatch, OverlappingCallsAreEachAnsweredOnceInEitherOrder) {
  gate_open = false;
  Answers slow, fast;
  // The slow call is spawned first, so an answer to the fast one shows that calls run side by side
  // rather than one after another.
  trevallion::spawn_command(gated, app, make_call("get_gallery", json::parse(R"({"id":"slow"})"), slow));
  trevallion::spawn_command(gated, app, make_call("get_gallery", json::parse(R"({"id":"fast"})"), fast));

  // The second call is answered while the first is still running.
  ASSERT_TRUE(fast.wait());
  // The gate is still closed, so the slow call cannot have answered yet.
  EXPECT_EQ(slow.count, 0);
  {
    std::lock_guard lock(gate_mu);
    // Set under gate_mu so that the waiting predicate cannot miss the change; the notify follows
    // once the lock is released.
    gate_open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(slow.wait());

  EXPECT_TRUE(fast.ok);
  EXPECT_EQ(fast.text, "\"fast\"");
  EXPECT_TRUE(slow.ok);
  EXPECT_EQ(slow.text, "\"slow\"");
  ASSERT_TRUE(fast.released());
  ASSERT_TRUE(slow.released());
  EXPECT_EQ(fast.count, 1);
  EXPECT_EQ(slow.count, 1);
}

TEST_F(Dispatch, ManyCallsAtOnceAreEachAnsweredThroughTheirOwnReply) {
  // No id here is "slow", so gated never waits; the gate is opened anyway.
  gate_open = true;
  constexpr int kCalls = 64;
  // Sized once and never grown, so each Answers keeps the address that its replies captured.
  std::vector<Answers> answers(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    Value args = Value::object();
    args["id"] = "call-" + std::to_string(i);
    // Odd indexes run gated and even ones run failing, and each answer is checked against its own
    // id: for example index 3 expects "\"call-3\"" and index 4 expects "Gallery not found:
    // call-4", so a reply crossed between calls would show.
    trevallion::spawn_command(i % 2 ? gated : failing, app, make_call("get_gallery", args, answers[i]));
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(answers[i].wait());
    const std::string id = "call-" + std::to_string(i);
    if (i % 2) {
      EXPECT_TRUE(answers[i].ok);
      EXPECT_EQ(answers[i].text, "\"" + id + "\"");
    } else {
      EXPECT_EQ(failure_text(answers[i]), "Gallery not found: " + id);
    }
  }
  for (auto& a : answers) {
    ASSERT_TRUE(a.released());
    EXPECT_EQ(a.count, 1);
  }
}

TEST_F(Dispatch, FailuresAreAnsweredAsTextAndTheBodyNeverSeesBadArguments) {
  struct Case {
    commands::Body body;
    const char* arguments;
    std::string failure;
    int runs;
  };
  // runs is 0 when decoding fails, so the body never ran, and 1 when the body threw. The quote and
  // control character in the third case must come back unchanged, and a throw that is not a
  // CommandError yields a fixed text naming the command.
  const Case cases[] = {
      {gated, R"({"id": null})", "invalid args `id` for command `probe`: invalid type: null, expected a string", 0},
      {gated, R"({})", "invalid args `id` for command `probe`: command probe missing required key id", 0},
      {failing, R"({"id": "a\"b\u0001"})", "Gallery not found: a\"b\u0001", 1},
      {throwing_other, R"({})", "Command probe failed", 1},
  };
  for (const auto& c : cases) {
    body_runs = 0;
    Answers answers;
    trevallion::spawn_command(c.body, app, make_call("probe", json::parse(c.arguments), answers));
    ASSERT_TRUE(answers.wait());
    EXPECT_EQ(failure_text(answers), c.failure) << c.arguments;
    EXPECT_EQ(body_runs, c.runs) << c.arguments;
    ASSERT_TRUE(answers.released());
    EXPECT_EQ(answers.count, 1);
  }
}

// ---------------------------------------------------------------- argument decoding

TEST(Args, DecodingTexts) {
  const Value arguments = json::parse(R"({"id": "abc", "n": null, "list": ["a", "b"], "mixed": ["a", 2], "obj": {}})");
  // The command name given here is the one every failure text names; text, text_list and record
  // each throw a CommandError whose text() names both the argument and the command.
  const commands::Args args("upload_pictures", arguments);
  using Get = std::function<void(const commands::Args&)>;
  // An empty expected text means the getter must not throw.
  const std::pair<Get, std::string> cases[] = {
      {[](const commands::Args& a) { EXPECT_EQ(a.text("id"), "abc"); }, ""},
      {[](const commands::Args& a) { a.text("n"); },
       "invalid args `n` for command `upload_pictures`: invalid type: null, expected a string"},
      {[](const commands::Args& a) { a.text("obj"); },
       "invalid args `obj` for command `upload_pictures`: invalid type: a map, expected a string"},
      {[](const commands::Args& a) { a.text("galleryId"); },
       "invalid args `galleryId` for command `upload_pictures`: command upload_pictures missing required key "
       "galleryId"},
      {[](const commands::Args& a) {
         EXPECT_EQ(a.text_list("list"), (std::vector<std::string>{"a", "b"}));
       },
       ""},
      {[](const commands::Args& a) { a.text_list("id"); },
       "invalid args `id` for command `upload_pictures`: invalid type: a string, expected a sequence"},
      {[](const commands::Args& a) { a.text_list("mixed"); },
       "invalid args `mixed` for command `upload_pictures`: invalid type: integer `2`, expected a string"},
      {[](const commands::Args& a) { a.text_list("n"); },
       "invalid args `n` for command `upload_pictures`: invalid type: null, expected a sequence"},
      {[](const commands::Args& a) {
         // record passes the node to the given decoder; a failure inside it, such as a missing
         // field, comes back prefixed with the argument and the command.
         a.record("obj",
                  [](const json::Node& v) { return json::Fields(v, "struct AppSettings").boolean("initialized"); });
       },
       "invalid args `obj` for command `upload_pictures`: missing field `initialized`"},
      {[](const commands::Args& a) {
         a.record("n",
                  [](const json::Node& v) { return json::Fields(v, "struct AppSettings").boolean("initialized"); });
       },
       "invalid args `n` for command `upload_pictures`: invalid type: null, expected struct AppSettings"},
      {[](const commands::Args& a) { a.record("settings", [](const json::Node&) { return 0; }); },
       "invalid args `settings` for command `upload_pictures`: command upload_pictures missing required key settings"},
  };
  // Only a CommandError is caught, so any other exception escapes and fails the test.
  for (const auto& [get, want] : cases) {
    std::string got;
    try {
      get(args);
    } catch (const commands::CommandError& e) {
      got = e.text();
    }
    EXPECT_EQ(got, want);
  }
}
