#include "src/lib.h"

#include <algorithm>
#include <array>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "src/commands/args.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/settings/commands.h"

namespace trevallion {

namespace {

unsigned pool_size() { return std::max(4u, std::thread::hardware_concurrency()); }

// Worker threads for command tasks, and a separate pool for blocking work
// such as thumbnail jobs, which the commands that need it are given. Both live
// for the process; when it ends, tasks still running are abandoned, not joined.
asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(pool_size());
  return pool;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(pool_size());
  return pool;
}

struct Entry {
  std::string_view name;
  commands::Body body;
};

// The program's commands, matched byte for byte.
constexpr auto kCommands = std::to_array<Entry>({
    {"get_galleries", commands::get_galleries},
    {"get_gallery", commands::get_gallery},
    {"create_gallery", commands::create_gallery},
    {"update_gallery", commands::update_gallery},
    {"delete_gallery", commands::delete_gallery},
    {"delete_picture", commands::delete_picture},
    {"set_gallery_thumbnail", commands::set_gallery_thumbnail},
    {"mark_gallery_synced", commands::mark_gallery_synced},
    {"mark_picture_synced", commands::mark_picture_synced},
    {"upload_pictures",
     [](shell::AppHandle& app, const commands::Args& args) {
       return commands::upload_pictures(app, args, blocking_pool());
     }},
    {"get_settings", commands::get_settings},
    {"save_settings", commands::save_settings},
    {"select_folder", commands::select_folder},
});

}  // namespace

void spawn_command(commands::Body body, const std::shared_ptr<shell::AppHandle>& app, shell::CommandCall call) {
  asio::post(worker_pool(), [app, body, call = std::move(call)]() mutable {
    bool ok = true;
    std::string answer;
    try {
      commands::Args args(call.name, std::move(call.arguments));
      answer = body(*app, args);
    } catch (const std::exception& e) {
      ok = false;
      answer = json::to_compact(json::Value(base::error_text(e)));
    } catch (...) {
      ok = false;
      answer = json::to_compact(json::Value("Command " + call.name + " failed"));
    }
    call.reply(ok, std::move(answer));
  });
}

bool dispatch_command(const std::shared_ptr<shell::AppHandle>& app, shell::CommandCall& call) {
  for (const auto& e : kCommands) {
    if (e.name == call.name) {
      spawn_command(e.body, app, std::move(call));
      return true;
    }
  }
  return false;
}

}  // namespace trevallion
