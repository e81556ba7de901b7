#include "src/lib.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>

#include <pthread.h>

#include <asio/post.hpp>

#include "config/compiled_context.h"
#include "shell/services/credential_cache.h"
#include "shell/services/credentials.h"
#include "shell/window/builder.h"
#include "src/commands/args.h"
#include "src/commands/gallery/commands.h"
#include "src/commands/settings/commands.h"
#include "src/imaging/thumbnail.h"
#include "src/thread_pools.h"

namespace trevallion {

namespace {

struct Entry {
  std::string_view name;
  commands::Body body;
};

// The program's commands, matched byte for byte.
constexpr std::array<Entry, 13> kCommands{{
    {"get_galleries", commands::get_galleries},
    {"get_gallery", commands::get_gallery},
    {"create_gallery", commands::create_gallery},
    {"update_gallery", commands::update_gallery},
    {"delete_gallery", commands::delete_gallery},
    {"delete_picture", commands::delete_picture},
    {"set_gallery_thumbnail", commands::set_gallery_thumbnail},
    {"mark_gallery_synced", commands::mark_gallery_synced},
    {"mark_picture_synced", commands::mark_picture_synced},
    {"upload_pictures", commands::upload_pictures},
    {"get_settings", commands::get_settings},
    {"save_settings", commands::save_settings},
    {"select_folder", commands::select_folder},
}};

unsigned pool_size() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

asio::thread_pool& worker_pool() {
  static asio::thread_pool pool(pool_size());
  return pool;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(pool_size());
  return pool;
}

void spawn_command(commands::Body body, const std::shared_ptr<shell::AppHandle>& app, shell::CommandCall call) {
  asio::post(worker_pool(), [app, body, call = std::move(call)]() mutable {
    bool ok = true;
    std::string answer;
    try {
      commands::Args args(call.name, std::move(call.arguments));
      answer = body(*app, args);
    } catch (const std::exception& e) {
      ok = false;
      answer = json::to_compact(json::Value(shell::error_text(e)));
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

namespace {

// Runs build_app_context on a thread with an 8 MiB stack and waits for it.
shell::AppContext context_on_large_stack() {
  struct Job {
    std::optional<shell::AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, 8 * 1024 * 1024) == 0 && pthread_create(
                                                                    &thread, &attr,
                                                                    [](void* data) -> void* {
                                                                      auto* j = static_cast<Job*>(data);
                                                                      pthread_setname_np(pthread_self(), "app-context");
                                                                      try {
                                                                        j->context = build_app_context();
                                                                      } catch (...) {
                                                                        j->failed = true;
                                                                      }
                                                                      return nullptr;
                                                                    },
                                                                    &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::cerr << "the generated application context failed during creation\n";
    std::exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run(int argc, char** argv) {
  // The image library's process-wide settings, before any job.
  imaging::start();
  shell::Builder builder;  // 1. default settings
  builder
      .service(shell::opener_service())  // 2. the four services, in this order
      .service(shell::store_service())
      .service(shell::dialog_service())
      .service(shell::file_service());
  builder.invoke_handler(dispatch_command);  // 3. the program's commands
  // The account key's keyring entry, remembered between reads.
  builder.credentials(std::make_unique<shell::CachedCredentials>(
      std::make_unique<shell::SecretServiceCredentials>(config::account_key_entry()), true));
  shell::AppContext context = context_on_large_stack();  // 4.
  int status = 0;
  try {
    auto window_shell = builder.build(std::move(context));  // 5. services, then the window "main"
    status = window_shell->run(argc, argv);                 // 6. the event loop on the main thread
  } catch (const std::exception& e) {
    std::cerr << "error while running the application: " << e.what() << "\n";
    std::exit(101);
  }
  // The window is gone and the stores are written. Commands still running are
  // abandoned, not awaited (exit would join their pools): their writes are
  // crash-safe, so what they leave is whole files.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace trevallion
