/*
 * Collects services, a command handler and a credential store by chaining calls, then builds the
 * shell once GTK has a display.
 */
#include "shell/window/builder.h"

#include <stdexcept>

namespace shell {

Builder& Builder::service(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::credentials(std::unique_ptr<CredentialStore> store) {
  credentials_ = std::move(store);
  return *this;
}

std::unique_ptr<WindowShell> Builder::build(AppContext context) {
  assert_main_thread();
  // build moves its members out, so a second build finds no credential store and throws before GTK
  // is touched.
  if (!credentials_) throw std::runtime_error("no credential store was given");
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  return std::make_unique<WindowShell>(std::move(context), std::move(services_), std::move(handler_),
                                       std::move(credentials_));
}

}  // namespace shell
