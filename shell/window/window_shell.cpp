#include "shell/window/window_shell.h"

#include <stdexcept>
#include <thread>

#include "shell/services/kv_store.h"
#include "shell/window/automation.h"
#include "shell/window/bridge.h"
#include "shell/window/page_script.h"

namespace shell {

WindowShell::WindowShell(AppContext context, std::vector<std::unique_ptr<Service>> services, CommandHandler handler,
                         std::unique_ptr<CredentialStore> credentials)
    : context_(std::move(context)),
      services_(std::move(services)),
      core_(core_service()),
      handler_(std::move(handler)),
      scope_(std::make_shared<FolderScope>()) {
  if (context_.windows.empty()) throw std::runtime_error("the context lists no window");
  read_environment(options_, context_.names);
  origins_.emplace(context_.names.scheme, options_.dev_url);
  app_handle_ = std::make_shared<DesktopApp>(context_.identity.identifier, scope_, std::move(credentials));
  app_ = app_handle_;
  for (const auto& s : services_) s->setup(*this);
  core_->setup(*this);
}

WindowShell::~WindowShell() {
  if (web_context_) g_object_unref(web_context_);
}

int WindowShell::run(int argc, char** argv) {
  assert_main_thread();
  const GOptionEntry entries[] = {
      {"automation", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &automation_,
       "Let WebDriver drive the window (WebKitWebDriver starts the program with it)", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  // Several runs at once are fine: each is its own instance.
  g_autoptr(GtkApplication) application =
      gtk_application_new(context_.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_application_add_main_option_entries(G_APPLICATION(application), entries);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), this);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);

  // The windows are gone; what is left of WebKit goes now, still on this thread.
  if (web_context_) g_object_unref(std::exchange(web_context_, nullptr));
  if (failure_) throw std::runtime_error(*failure_);
  // Writes scheduled by the store service are made now; commands still
  // running are not waited for (their writes are crash-safe).
  flush_open_stores();
  return status;
}

void WindowShell::on_activate(GtkApplication* application, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  try {
    shell->activate(application);
  } catch (const std::exception& e) {
    shell->failure_ = e.what();
    for (auto& w : shell->windows_)
      if (w.window) gtk_widget_destroy(w.window);
    g_application_quit(G_APPLICATION(application));
  }
}

void WindowShell::activate(GtkApplication* application) {
  assert_main_thread();
  if (web_context_) return;  // a second activation shows nothing new
  options_.automation = automation_ != FALSE;
  read_environment(options_, context_.names);

  const std::filesystem::path data = app_->data_dir();
  g_autoptr(WebKitWebsiteDataManager) manager =
      webkit_website_data_manager_new("base-data-directory", (data / "webview").c_str(), "base-cache-directory",
                                      (data / "webview-cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  register_scheme(*this, web_context_);
  if (options_.automation) allow_automation(web_context_, *this);

  WebViewSetup setup;
  setup.web_context = web_context_;
  setup.page_script = page_script(*origins_, context_.names.bridge_base_global);
  setup.developer_extras = !options_.dev_url.empty();
  setup.automation = options_.automation;
  for (const WindowConfig& config : context_.windows) {
    ShellWindow w = create_window(application, config, context_.icon, setup, url_of(config));
    windows_.push_back(w);
    app_handle_->window_opened(w.label);
    struct Closed {
      WindowShell* shell;
      std::string label;
    };
    g_signal_connect_data(
        w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
          auto* c = static_cast<Closed*>(data);
          c->shell->window_destroyed(c->label);
        }),
        new Closed{this, w.label}, [](gpointer data, GClosure*) { delete static_cast<Closed*>(data); },
        GConnectFlags{});
  }
  // The page's first call asks for the account key: connect to the Secret
  // Service and read it while the web process starts.
  std::thread([app = app_] { app->credentials().read(); }).detach();
}

void WindowShell::window_destroyed(const std::string& label) {
  assert_main_thread();
  app_handle_->window_closed(label);
  for (auto& w : windows_)
    if (w.label == label) w.window = nullptr, w.view = nullptr;
  // The GTK application ends its run when its last window is gone.
}

std::string WindowShell::url_of(const WindowConfig& config) const {
  if (config.url == "index.html" && !options_.dev_url.empty()) return options_.dev_url;
  return origins_->own() + "/" + (config.url == "index.html" ? "" : config.url);
}

GtkWindow* WindowShell::window(std::string_view label) const {
  assert_main_thread();
  for (const auto& w : windows_)
    if (w.label == label && w.window) return GTK_WINDOW(w.window);
  return nullptr;
}

WebKitWebView* WindowShell::web_view(std::string_view label) const {
  assert_main_thread();
  for (const auto& w : windows_)
    if (w.label == label) return w.view;
  return nullptr;
}

std::string WindowShell::label_of(WebKitWebView* view) const {
  assert_main_thread();
  for (const auto& w : windows_)
    if (w.view == view) return w.label;
  return "";
}

std::vector<std::string> WindowShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : context_.windows) out.push_back(w.label);
  return out;
}

const std::string& WindowShell::main_label() const { return context_.windows.front().label; }

Service* WindowShell::service(std::string_view name) const {
  for (const auto& s : services_)
    if (s->name() == name) return s.get();
  return nullptr;
}

}  // namespace shell
