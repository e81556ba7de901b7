#pragma once
// write_file calls as the page makes them: path and options in headers, the
// bytes as the raw body, which the file workers read piece by piece.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "shell/platform/file_scope.h"
#include "shell/window/file_service.h"
#include "shell/window/service.h"

namespace shell::write_calls {

// A body given piece by piece, then its end or the reason it cannot be read.
class Pieces final : public BodyReader {
 public:
  explicit Pieces(std::vector<std::string> pieces, std::optional<std::string> error = std::nullopt)
      : pieces_(std::move(pieces)), error_(std::move(error)) {}
  void next(Got got) override {
    if (at_ < pieces_.size()) return got(pieces_[at_++], nullptr);
    if (error_) return got({}, &*error_);
    got({}, nullptr);
  }

 private:
  std::vector<std::string> pieces_;
  std::size_t at_ = 0;
  std::optional<std::string> error_;
};

struct Answer {
  bool ok = false;
  std::string text;  // the answer, or the error text
};

// A write_file of `path` (the header as sent), with `options` JSON when not empty.
inline ServiceCall write_call(const std::string& path, const std::string& options = "") {
  ServiceCall c;
  c.name = "plugin:fs|write_file";
  c.service = "fs";
  c.operation = "write_file";
  c.headers["content-type"] = "application/octet-stream";
  c.headers["path"] = path;
  if (!options.empty()) c.headers["options"] = options;
  return c;
}

// Checks `call` as the bridge does and runs it with `body`; waits for its
// answer and for the write to let go of everything.
inline Answer run_write(const FolderScope& scope, ServiceCall call, std::shared_ptr<BodyReader> body) {
  if (auto refused = file_call_refusal(scope, call)) return {false, *refused};
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Answer> answer;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  call.respond = [state](bool ok, std::string type, std::string text) {
    Answer a{ok, ok || type != "application/json" ? text : json::parse(text).get<std::string>()};
    std::lock_guard lock(state->mu);
    state->answer = std::move(a);
    state->cv.notify_all();
  };
  std::shared_ptr<const void> keep(state.get(), [state](const void*) {
    std::lock_guard lock(state->mu);
    state->ended = true;
    state->cv.notify_all();
  });
  run_write_call(scope, std::move(call), std::move(body), std::move(keep));
  std::unique_lock lock(state->mu);
  // The bound only keeps a broken build from hanging.
  if (!state->cv.wait_for(lock, std::chrono::minutes(2), [&] { return state->answer && state->ended; }))
    return {false, "the write never ended"};
  return *state->answer;
}

inline Answer run_write(const FolderScope& scope, ServiceCall call, const std::string& bytes) {
  return run_write(scope, std::move(call), std::make_shared<Pieces>(std::vector<std::string>{bytes}));
}

}  // namespace shell::write_calls
