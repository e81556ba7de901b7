// The bridge's thread rule (answers and releases on the main thread), the
// origins it admits and the service names it splits.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>

#include "shell/window/bridge.h"
#include "shell/window/main_thread.h"
#include "shell/window/origins.h"
#include "shell/window/service.h"

namespace shell {
namespace {

// Where a request object was answered and finalized.
struct Seen {
  // Atomic because the worker thread and the main thread both touch these flags, and iterate_until
  // polls them from the main thread.
  std::atomic<bool> answered{false}, finalized{false};
  std::atomic<bool> answered_on_main{false}, finalized_on_main{false};
  Answer answer;
};

// Makes a plain GObject and watches its finalization through a weak reference. The caller owns the
// one returned reference, and `seen` must outlive the object because the callback writes into it.
GObject* watched_request(Seen& seen) {
  GObject* request = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      request,
      [](gpointer data, GObject*) {
        auto* s = static_cast<Seen*>(data);
        // This is stored before `finalized`, so a poll that sees `finalized` true also sees on
        // which thread it happened.
        s->finalized_on_main = is_main_thread();
        s->finalized = true;
      },
      &seen);
  return request;
}

// Builds a finish callback that records the answer and whether it ran on the main thread. It
// captures `seen` by reference, so `seen` must outlive every call.
Responder::Finish recording(Seen& seen) {
  return [&seen](GObject*, Answer answer) {
    seen.answered_on_main = is_main_thread();
    seen.answer = std::move(answer);
    // Set last, so that once `answered` reads true, `answer` and `answered_on_main` are already
    // filled in.
    seen.answered = true;
  };
}

// Runs the main loop until `done`; the bound only keeps a broken build from hanging.
void iterate_until(const std::atomic<bool>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < end) {
    // Drains every ready source without blocking, so work that worker threads posted to the
    // default context runs here, on the main thread.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The short sleep between drains keeps the wait from spinning while the worker is still busy.
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A worker answers and keeps its handle until after the main thread has
// answered; the request still goes on the main thread.
TEST(Responder, AnswersAndReleasesTheRequestOnTheMainThreadWhoeverDropsTheLastHandle) {
  // Two rounds: in one the worker answers, in the other nobody does, and dropping the responder
  // must produce an answer by itself.
  for (const bool worker_answers : {true, false}) {
    Seen seen;
    GObject* request = watched_request(seen);
    auto responder = std::make_shared<Responder>(request, recording(seen));
    // From here on, the request is finalized only when the responder lets go of it.
    g_object_unref(request);  // the responder holds the only reference now

    std::mutex mu;
    std::condition_variable cv;
    bool answered_seen = false;
    // The handle is moved into the worker, so the worker's reset drops the last shared_ptr off the
    // main thread.
    std::thread worker([&, handle = std::move(responder)]() mutable {
      if (worker_answers) Responder::send(handle, Answer{200, "application/json", "1"});
      std::unique_lock lock(mu);
      // The worker keeps its handle until the main thread has seen the answer, so the answer
      // cannot come from the release.
      cv.wait(lock, [&] { return answered_seen; });
      handle.reset();  // the last handle, off the main thread
    });
    if (worker_answers) {
      iterate_until(seen.answered);
      ASSERT_TRUE(seen.answered);
    }
    {
      std::lock_guard lock(mu);
      answered_seen = true;
    }
    cv.notify_all();
    worker.join();
    // In both rounds the release is delivered through the main loop. In the round without an
    // answer, this run also delivers the fallback answer.
    iterate_until(seen.finalized);
    ASSERT_TRUE(seen.answered) << "a dropped responder answers";
    ASSERT_TRUE(seen.finalized);
    EXPECT_TRUE(seen.answered_on_main);
    EXPECT_TRUE(seen.finalized_on_main);
    if (worker_answers) {
      EXPECT_EQ(seen.answer.status, 200);
      EXPECT_EQ(seen.answer.body, "1");
    } else {
      // A dropped responder that was never answered sends status 400 with this JSON string as its
      // body.
      EXPECT_EQ(seen.answer.status, 400);
      EXPECT_EQ(seen.answer.body, "\"the call ended without an answer\"");
    }
  }
}

TEST(Responder, OnlyTheFirstAnswerCounts) {
  Seen seen;
  GObject* request = watched_request(seen);
  auto responder = std::make_shared<Responder>(request, recording(seen));
  g_object_unref(request);
  // The first answer comes from another thread and is joined before the second one, so the order
  // is fixed. The thread's copy `r` is gone after the join.
  std::thread a([r = responder] { Responder::send(r, Answer{200, "application/json", "\"first\""}); });
  a.join();
  // This later answer from the main thread must be ignored.
  Responder::send(responder, Answer{400, "application/json", "\"second\""});
  responder.reset();
  iterate_until(seen.finalized);
  EXPECT_EQ(seen.answer.body, "\"first\"");
  EXPECT_TRUE(seen.finalized_on_main);
}

#ifndef NDEBUG
TEST(MainThreadDeathTest, DebugBuildsStopATouchOffTheMainThread) {
  // EXPECT_DEATH runs the statement in a child process. The assertion's message must contain "off
  // the main thread".
  EXPECT_DEATH(std::thread([] { assert_main_thread(); }).join(), "off the main thread");
  assert_main_thread();  // the test's own thread is the main one
}
#endif

// A streamed body as a service reads it: steps of at most 64 KiB in order,
// asked for one at a time, and a body past the limit refused once.
TEST(StreamedBody, ReadsStepByStepAndRefusesABodyPastTheLimit) {
  // 204805 bytes: three full 64 KiB steps and 8197 bytes more, so at least one piece is short.
  std::string bytes(200 * 1024 + 5, '\0');
  // A patterned fill, so a missing, repeated or misordered piece makes the comparison with `got`
  // fail.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 / 3);
  // The limits are 1 MiB (above the size), exactly the size (must still pass) and 100 KiB (below,
  // so the body is refused).
  for (const std::size_t limit : {std::size_t{1} << 20, bytes.size(), std::size_t{100} * 1024}) {
    SCOPED_TRACE(limit);
    g_autoptr(GBytes) held = g_bytes_new(bytes.data(), bytes.size());
    std::vector<std::string> refusals;
    // Every refusal text is collected, so the test can check that exactly one is reported.
    auto body = body_reader(g_memory_input_stream_new_from_bytes(held), limit, "too large",
                            [&](const std::string& text) { refusals.push_back(text); });
    std::string got;
    std::optional<std::string> error;
    std::size_t largest = 0;
    std::atomic<bool> ended{false};
    // A std::function, so the piece callback can call `ask` again; each call asks for one piece.
    std::function<void()> ask = [&] {
      body->next([&](std::string_view piece, const std::string* failure) {
        EXPECT_TRUE(is_main_thread());
        if (failure) error = *failure;
        // A failure or an empty piece ends the body; store returns void, so returning it just ends
        // the callback.
        if (failure || piece.empty()) return ended.store(true);
        largest = std::max(largest, piece.size());
        got.append(piece);
        // The next piece is asked for from a worker thread, and the EXPECT above still requires
        // the callback on the main thread.
        std::thread([&] { ask(); }).join();  // asked again from a worker, as the file service does
      });
    };
    ask();
    iterate_until(ended);
    ASSERT_TRUE(ended);
    EXPECT_LE(largest, std::size_t{65536});
    if (limit >= bytes.size()) {
      EXPECT_EQ(got, bytes);
      EXPECT_EQ(error, std::nullopt);
      EXPECT_TRUE(refusals.empty());
    } else {
      EXPECT_EQ(error, "too large");
      EXPECT_EQ(refusals, std::vector<std::string>{"too large"});
      EXPECT_LE(got.size(), limit);
    }
  }
}

TEST(Origins, OfAddressesAndLocalPages) {
  const std::pair<const char*, const char*> cases[] = {
      {"trevallion://localhost/galleries?x#y", "trevallion://localhost"},
      {"trevallion://localhost", "trevallion://localhost"},
      {"http://localhost:5173/", "http://localhost:5173"},
      {"https://example.com/a/b", "https://example.com"},
      {"http://[::1]:5173/x", "http://[::1]:5173"},
      {"data:text/html,<p>x</p>", ""},
      {"file:///tmp/page.html", "file://"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;

  const LocalOrigins plain("app", "");
  EXPECT_TRUE(plain.is_local_page("app://localhost/x"));
  EXPECT_FALSE(plain.is_local_page("app://other/x"));
  EXPECT_FALSE(plain.is_local_origin(""));
  // The dev address is cut to its origin, and the port must match exactly.
  const LocalOrigins dev("app", "http://localhost:5173/index.html");
  EXPECT_EQ(dev.dev(), "http://localhost:5173");
  EXPECT_TRUE(dev.is_local_page("http://localhost:5173/galleries"));
  EXPECT_FALSE(dev.is_local_page("http://localhost:5174/"));
  // The app's own scheme origin stays local alongside the dev server.
  EXPECT_TRUE(dev.is_local_origin("app://localhost"));
}

TEST(ServiceNames, AreSplitIntoServiceAndOperation) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"plugin:fs|read_file", "fs", "read_file"},
      {"plugin:app|name", "app", "name"},
      {"plugin:fs", "fs", ""},
      {"plugin:", "", ""},
      {"plugin:a|b|c", "a", "b|c"},
  };
  // The split is at the first '|' after "plugin:"; later '|' stay in the operation, and with no
  // '|' the operation is empty.
  for (const auto& [name, service, operation] : cases)
    EXPECT_EQ(split_service_name(name), std::make_pair(std::string(service), std::string(operation))) << name;
}

}  // namespace
}  // namespace shell
