#pragma once
// Start-up API of the window shell: a builder takes the services, the command
// receiver and the credential store, then builds the shell from the context.
#include <memory>
#include <vector>

#include "shell/window/app_context.h"
#include "shell/window/service.h"
#include "shell/window/window_shell.h"

namespace shell {

class Builder {
 public:
  Builder& service(std::unique_ptr<Service> service);
  Builder& invoke_handler(CommandHandler handler);
  // The store behind AppHandle::credentials().
  Builder& credentials(std::unique_ptr<CredentialStore> store);
  // Initialises GTK and the services; the windows follow in WindowShell::run.
  // Throws std::runtime_error.
  std::unique_ptr<WindowShell> build(AppContext context);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
  std::unique_ptr<CredentialStore> credentials_;
};

}  // namespace shell
