// The processes the kill test kills. `kill_child serve` reads one job a line
// from standard input and forks a worker for each (so that no worker pays
// for loading the program's libraries); a worker prints "ready {pid}", then
// rewrites one file or imports one picture over and over, printing a line
// after each completed round. When a worker has ended, "reaped {status}".
//
//   record <gallery folder>          metadata.json, description A and B in turn
//   store <folder>                   .trevallion.dat, two values in turn
//   watermark <config folder> <a> <b> [once]   save_settings with watermark a and b in turn
//   import <root> <gallery id> <picture>... [once]   (the root's parent holds a spare gallery folder)
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <vector>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "fake_app.h"
#include "shell/platform/kv_store.h"
#include "src/commands/gallery/record_store.h"
#include "src/imaging/thumbnail.h"
#include "src/lib.h"

namespace fs = std::filesystem;
using namespace trevallion;

namespace {

void ready() {
  std::printf("ready %d\n", int(::getpid()));
  std::fflush(stdout);
}

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class ChildApp : public shell::AppHandle {
 public:
  explicit ChildApp(const fs::path& root, fs::path config = "/nonexistent") : config_(std::move(config)) {
    store_->set("settings", json::Value{{"localRootFolder", root.string()}});
  }
  std::shared_ptr<shell::KeyValueStore> open_store(const std::string&) override { return store_; }
  fs::path config_dir() override { return config_; }
  fs::path data_dir() override { return "/nonexistent"; }
  bool has_window(std::string_view label) override { return label == "main"; }
  shell::FileScope& file_scope() override { return scope_; }
  shell::CredentialStore& credentials() override { return creds_; }

 private:
  fs::path config_;
  std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
  testing::RecordingScope scope_;
  testing::MemoryCredentials creds_;
};

// The answer of one command, run through dispatch_command.
std::pair<bool, std::string> run(const std::shared_ptr<shell::AppHandle>& app, const std::string& name,
                                 json::Value arguments) {
  std::promise<std::pair<bool, std::string>> done;
  shell::CommandCall call;
  call.name = name;
  call.arguments = std::move(arguments);
  call.reply = [&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); };
  dispatch_command(app, call);
  return done.get_future().get();
}

int import_loop(const fs::path& root, const std::string& id, const std::vector<std::string>& pictures, bool once) {
  auto app = std::make_shared<ChildApp>(root);
  const fs::path gallery = root / id;
  const fs::path spare = root.parent_path() / ("spare-" + id);
  // The image library starts before "ready", so that the kills fall in the import's own work.
  trevallion::imaging::start();
  ready();
  for (;;) {
    // The pictures of the last round make room for the next in one step: the
    // gallery folder is exchanged with a fresh one holding its record, so
    // that no moment of the clearing shows a picture half removed.
    std::error_code ec;
    fs::remove_all(spare, ec);
    fs::create_directories(spare / "originals", ec);
    fs::create_directories(spare / "thumbnails", ec);
    fs::copy_file(gallery / "metadata.json", spare / "metadata.json", ec);
    if (ec || ::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, gallery.c_str(), RENAME_EXCHANGE) != 0) {
      say("failed to clear the gallery");
      return 2;
    }
    fs::remove_all(spare, ec);

    const auto [ok, text] = run(app, "upload_pictures", {{"galleryId", id}, {"filePaths", pictures}});
    if (!ok) {
      std::printf("failed %s\n", text.c_str());
      std::fflush(stdout);
      return 2;
    }
    say("imported");
    if (once) return 0;
  }
}

int watermark_loop(const fs::path& config, const std::vector<std::string>& sources, bool once) {
  auto app = std::make_shared<ChildApp>(config, config);
  const std::string copy = (config / "watermark.png").string();
  ready();
  for (std::size_t i = 0;; ++i) {
    const json::Value owner{{"name", "n"},  {"companyName", "c"}, {"address", "a"},
                            {"email", "e"}, {"logoPath", ""},     {"watermarkPath", sources[i % sources.size()]}};
    const auto [ok, text] = run(app, "save_settings", {{"settings", {{"initialized", true}, {"owner", owner}}}});
    if (!ok || json::parse(text)["owner"]["watermarkPath"] != copy) {
      std::printf("failed %s\n", text.c_str());
      std::fflush(stdout);
      return 2;
    }
    say("saved");
    if (once) return 0;
  }
}

int work(const std::vector<std::string>& a) {
  if (a.size() < 2) return 64;
  const std::string& mode = a[0];
  const fs::path dir = a[1];
  if (mode == "record") {
    ready();
    for (int i = 0;; ++i) {
      gallery::update_gallery_record(
          dir, [i](gallery::Gallery& g) { g.description = std::string(i % 2 ? 300000 : 400000, i % 2 ? 'b' : 'a'); });
      say("w");
    }
  }
  if (mode == "store") {
    shell::FileStore store(dir / ".trevallion.dat", std::chrono::hours(1));
    ready();
    for (int i = 0;; ++i) {
      store.set("settings", json::Value{{"initialized", true},
                                        {"localRootFolder", std::string(i % 2 ? 300000 : 400000, i % 2 ? 'b' : 'a')}});
      store.save();
      say("w");
    }
  }
  if (mode == "watermark" && a.size() >= 4) return watermark_loop(dir, {a[2], a[3]}, a.back() == "once");
  if (mode == "import" && a.size() >= 4) {
    const bool once = a.back() == "once";
    return import_loop(dir, a[2], std::vector<std::string>(a.begin() + 3, a.end() - (once ? 1 : 0)), once);
  }
  return 64;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> args;
    std::istringstream words(line);
    for (std::string w; words >> w;) args.push_back(w);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work(args));
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("reaped %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::fflush(stdout);
  }
  return 0;
}
