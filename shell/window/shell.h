#pragma once
// Start-up API of the window shell: a builder takes the services and the
// command receiver, then builds the application from the context.
#include <memory>
#include <vector>

#include "shell/window/context.h"
#include "shell/window/runtime.h"
#include "shell/window/service.h"

namespace trevallion::shell {

class Application {
 public:
  explicit Application(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  // Runs the GTK main loop on the calling thread; the process exits when it ends.
  [[noreturn]] void run();

 private:
  std::unique_ptr<Runtime> runtime_;
};

class Builder {
 public:
  Builder();  // default settings: launch options from the process
  Builder& plugin(std::unique_ptr<Service> service);
  Builder& invoke_handler(CommandHandler handler);
  // Initialises GTK, the services and the windows. Throws std::runtime_error.
  Application build(AppContext context);

 private:
  LaunchOptions options_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
};

}  // namespace trevallion::shell
