#pragma once
// Temporary gallery trees for the gallery command tests: a fake application
// whose stored settings point at a fresh root, record fixtures, and calls
// through dispatch_command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/read_file.h"
#include "base/text_error.h"
#include "fake_app.h"
#include "src/commands/args.h"
#include "src/commands/gallery/records.h"
#include "src/lib.h"

namespace trevallion::testing {

namespace fs = std::filesystem;

struct Answer {
  bool ok = false;
  std::string text;  // the JSON text as sent
  json::Value value;
  std::string error() const { return ok ? std::string("<ok: ") + text + ">" : value.get<std::string>(); }
};

inline std::string read_text(const fs::path& p) { return base::read_whole_file_if_any(p).value_or(""); }

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Entry names of a folder in the platform's listing order.
inline std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

class GalleryTree {
 public:
  GalleryTree() : app(std::make_shared<FakeApp>()), root(app->root.path() / "galleries") {
    fs::create_directories(root);
    set_settings(json::Value{{"localRootFolder", root.string()}});
  }

  void set_settings(const json::Value& v) { app->open_store(".trevallion.dat")->set("settings", v); }

  // A complete record as create_gallery would write it.
  static json::Value record(const std::string& id) {
    gallery::Gallery g;
    g.id = id;
    g.gallery_id = id;
    g.name = "Gallery " + id;
    g.created_at = "2024-05-01T10:00:00+00:00";
    return gallery::to_json(g);
  }

  // Writes `folder`/metadata.json (and originals/thumbnails) directly into the root.
  fs::path add(const std::string& folder, const json::Value& rec) { return add_text(folder, json::to_pretty(rec)); }
  fs::path add(const std::string& id) { return add(id, record(id)); }
  fs::path add_text(const std::string& folder, const std::string& text) {
    fs::path dir = root / folder;
    fs::create_directories(dir / "originals");
    fs::create_directories(dir / "thumbnails");
    write_text(dir / "metadata.json", text);
    return dir;
  }

  json::Value stored(const fs::path& dir) const { return json::parse(read_text(dir / "metadata.json")); }

  Answer call(const std::string& name, json::Value args = json::Value::object()) {
    std::promise<std::pair<bool, std::string>> done;
    auto answered = done.get_future();
    shell::CommandCall c;
    c.name = name;
    c.arguments = std::move(args);
    c.reply = [&done](bool ok, std::string text) { done.set_value({ok, std::move(text)}); };
    std::shared_ptr<shell::AppHandle> handle = app;
    EXPECT_TRUE(dispatch_command(handle, c)) << name;
    auto [ok, text] = answered.get();
    return Answer{ok, text, json::parse(text)};
  }

  // `body` run as dispatch_command runs a command, on a thread of its own,
  // and answered as it answers: for a command body that a test calls with
  // something of its own handed in. The thread is left to end by itself, so
  // that a body that blocks fails the test instead of hanging it.
  using Body = std::function<std::string(shell::AppHandle&, const commands::Args&)>;
  std::future<Answer> start(const std::string& name, json::Value args, Body body) {
    auto done = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answered = done->get_future();
    std::thread([app = app, name, args = std::move(args), body = std::move(body), done]() mutable {
      bool ok = true;
      std::string text;
      try {
        const commands::Args a(name, std::move(args));
        text = body(*app, a);
      } catch (const std::exception& e) {
        ok = false;
        text = json::to_compact(json::Value(base::error_text(e)));
      }
      done->set_value(Answer{ok, text, json::parse(text)});
    }).detach();
    return answered;
  }

  std::shared_ptr<FakeApp> app;
  fs::path root;
};

}  // namespace trevallion::testing
