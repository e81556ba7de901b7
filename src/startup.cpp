// Start-up: the window shell, its services and the context it starts from.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "config/account_key.h"
#include "config/compiled_context.h"
#include "shell/platform/credential_cache.h"
#include "shell/platform/credentials.h"
#include "shell/window/builder.h"
#include "src/imaging/library.h"
#include "src/lib.h"

namespace trevallion {

namespace {

// The compiled-in context. It is built on the heap (its assets are a table
// over the embedded bytes), so the start-up thread's stack holds none of it.
shell::AppContext application_context() {
  try {
    return build_app_context();
  } catch (...) {
    std::cerr << "the generated application context failed during creation\n";
    std::exit(101);
  }
}

}  // namespace

void run(int argc, char** argv) {
  // The image library's process-wide settings, before any job.
  imaging::start();
  shell::Builder builder;
  // The services behind the page's "plugin:" calls. The shell sets them up in
  // this order when it is built; none of them reaches another.
  builder.service(shell::opener_service())
      .service(shell::store_service())
      .service(shell::dialog_service())
      .service(shell::file_service());
  // Every other call name is the program's own (or answered "not found").
  builder.invoke_handler(dispatch_command);
  // The account key's keyring entry, remembered between reads.
  builder.credentials(std::make_unique<shell::CachedCredentials>(
      std::make_unique<shell::SecretServiceCredentials>(config::account_key_entry()), true));
  shell::AppContext context = application_context();
  int status = 0;
  try {
    // GTK and the web view live on this thread, which runs the event loop until
    // the last window closes.
    auto window_shell = builder.build(std::move(context));
    status = window_shell->run(argc, argv);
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
