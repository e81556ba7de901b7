/*
 * Builds and runs the GTK window shell. Builder collects services and a command handler, reads the
 * launch options from the process, initialises GTK and hands a built Runtime to Application.
 * Runtime::build creates a WebKit context that keeps its data under the app's data folder,
 * registers the scheme, sets up the services and then the core service, and creates each
 * configured window with its web view and injected page script. Windows are tracked both in the
 * Runtime's list and in ShellApp's label set, and destroying the last one ends the GTK loop.
 */
#include "shell/window/runtime.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/services/app_dirs.h"
#include "shell/services/credential_cache.h"
#include "shell/services/credentials.h"
#include "shell/services/kv_store.h"
#include "shell/window/bridge.h"
#include "shell/window/shell.h"

namespace trevallion::shell {

namespace {

// The application handle that command bodies receive.
class ShellApp final : public AppHandle {
 public:
  // The credential store is the Secret Service store behind a cache, created once for each handle
  // and shared by every command body that holds it.
  ShellApp(std::string identifier, std::shared_ptr<FolderScope> scope)
      : identifier_(std::move(identifier)), scope_(std::move(scope)), credentials_(std::make_unique<CachedCredentials>(std::make_unique<SecretServiceCredentials>(), true)) {}

  // Each call opens the file store named `name` inside the data folder.
  std::shared_ptr<KeyValueStore> open_store(const std::string& name) override {
    return open_file_store(data_dir() / name);
  }
  std::filesystem::path config_dir() override { return app_config_dir(identifier_); }
  std::filesystem::path data_dir() override { return app_data_dir(identifier_); }
  // The label set is guarded by mu_ because it is read through the app handle while the main
  // thread opens and closes windows.
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mu_);
    return windows_.count(std::string(label)) > 0;
  }
  FileScope& file_scope() override { return *scope_; }
  CredentialStore& credentials() override { return *credentials_; }

  void window_opened(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.insert(label);
  }
  void window_closed(const std::string& label) {
    std::lock_guard lock(mu_);
    windows_.erase(label);
  }

 private:
  std::string identifier_;
  std::shared_ptr<FolderScope> scope_;
  std::unique_ptr<CredentialStore> credentials_;
  std::mutex mu_;
  std::set<std::string> windows_;
};

// Answers the page's alert with the message dialog, without waiting, and in
// development mode points the bridge at the shell's scheme.
std::string page_script(const std::string& dev_origin) {
  std::string script = "(function () {\n  var dev = " + json::to_compact(json::Value(dev_origin)) + ";\n";
  script += R"JS(  var here = location.protocol + '//' + location.host;
  if (here !== 'trevallion://localhost' && (dev === '' || here !== dev)) return;
  if (dev !== '' && here === dev) window.__TREVALLION_IPC_BASE__ = 'trevallion://localhost';
  window.alert = function (message) {
    var base = window.__TREVALLION_IPC_BASE__ || '';
    fetch(base + '/ipc/' + encodeURIComponent('plugin:dialog|message'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ message: message === undefined ? '' : String(message) })
    }).catch(function () {});
  };
})();
)JS";
  return script;
}

// A WebDriver session's new view is the main window's existing view, which is null once that
// window is destroyed.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Runtime*>(data)->web_view("main");
}

// Reports the product name and version to the automation session. The version is parsed as
// major.minor.micro, with missing parts left at 0: "2.5" gives 2.5.0, and "1.2.3-beta" gives
// 1.2.3.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* rt = static_cast<Runtime*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, rt->context().identity.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(rt->context().identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), rt);
}

}  // namespace

std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

// /proc/self/cmdline holds the arguments separated by NULs. The first argument, the program's
// name, is skipped, and only an argument exactly equal to "--automation" turns automation on;
// "--automation=1" does not.
LaunchOptions launch_options_from_process() {
  LaunchOptions o;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool first = true;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first && all.compare(start, end - start, "--automation") == 0) o.automation = true;
    first = false;
    start = end + 1;
  }
  // A variable that is set but empty counts as unset.
  if (const char* dev = std::getenv("TREVALLION_DEV_URL"); dev && *dev) o.dev_url = dev;
  if (o.automation)
    if (const char* script = std::getenv("TREVALLION_DIALOG_SCRIPT"); script && *script) o.dialog_script = script;
  return o;
}

// The app handle shares this FolderScope, so scope() and the handle's file_scope() are one object.
// app_ is declared after scope_ and is built in the body from it.
Runtime::Runtime(AppContext context, LaunchOptions options, std::vector<std::unique_ptr<Service>> services, CommandHandler handler)
    : context_(std::move(context)),
      options_(std::move(options)),
      services_(std::move(services)),
      core_(core_service()),
      handler_(std::move(handler)),
      scope_(std::make_shared<FolderScope>()) {
  app_ = std::make_shared<ShellApp>(context_.identity.identifier, scope_);
  if (!options_.dev_url.empty()) dev_origin_ = origin_of(options_.dev_url);
}

// Releases the web context reference taken in build(); a Runtime that was never built holds none.
Runtime::~Runtime() {
  if (web_context_) g_object_unref(web_context_);
}

std::string Runtime::start_url() const {
  if (!options_.dev_url.empty()) return options_.dev_url;
  return std::string(kOrigin) + "/";
}

// Origins are compared as exact strings, so callers pass origins, not full addresses;
// is_local_page strips the path first.
bool Runtime::is_local_origin(std::string_view origin) const {
  return origin == kOrigin || (!dev_origin_.empty() && origin == dev_origin_);
}

bool Runtime::is_local_page(std::string_view url) const { return is_local_origin(origin_of(url)); }

// A linear search by name in which the first match wins; the core service is held apart and is
// never returned here.
Service* Runtime::service(std::string_view name) const {
  for (const auto& s : services_)
    if (s->name() == name) return s.get();
  return nullptr;
}

// A destroyed window's entry stays in the list with null pointers, so its label yields null here,
// just as an unknown label does.
GtkWindow* Runtime::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.label == label) return GTK_WINDOW(w.window);
  return nullptr;
}

WebKitWebView* Runtime::web_view(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.label == label) return w.view;
  return nullptr;
}

std::string Runtime::label_of(WebKitWebView* view) const {
  for (const auto& w : windows_)
    if (w.view == view) return w.label;
  return "";
}

// The scheme is registered before any window loads its address, and the services and then the core
// are set up before any window exists.
void Runtime::build() {
  const std::filesystem::path data = app_->data_dir();
  // Website data and its cache go to separate "webview" and "webview-cache" folders under the
  // app's data folder.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (data / "webview").c_str(), "base-cache-directory", (data / "webview-cache").c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  register_scheme(*this, web_context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  for (const auto& s : services_) s->setup(*this);
  core_->setup(*this);
  for (const auto& w : context_.windows) create_window(w);
  // The page's first call asks for the account key: connect to the Secret
  // Service and read it while the web process starts.
  std::thread([app = app_] { app->credentials().read(); }).detach();
}

namespace {

// Heap data for one window's destroy handler, freed by free_closed when the handler is
// disconnected.
struct Closed {
  Runtime* rt;
  std::string label;
};

void on_destroy(GtkWidget*, gpointer data) {
  auto* c = static_cast<Closed*>(data);
  c->rt->window_destroyed(c->label);
}

void free_closed(gpointer data, GClosure*) { delete static_cast<Closed*>(data); }

}  // namespace

// Clears the window's pointers instead of erasing its entry, then ends the GTK loop once no entry
// has a window left. With two windows, closing the first leaves `any` true; closing the second
// quits.
void Runtime::window_destroyed(const std::string& label) {
  static_cast<ShellApp&>(*app_).window_closed(label);
  bool any = false;
  for (auto& w : windows_) {
    if (w.label == label) w.window = nullptr, w.view = nullptr;
    any = any || w.window;
  }
  if (!any) gtk_main_quit();
}

void Runtime::create_window(const WindowConfig& config) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(win), config.closable);
  gtk_window_set_keep_above(GTK_WINDOW(win), config.always_on_top);
  if (config.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  // The minimum-size hint is set only when at least one side is given; an unset side becomes 0.
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const Icon& icon = context_.icon;
  // The icon is used only when the buffer holds exactly width×height×4 bytes (a 32×32 icon needs
  // 4096). The pixbuf wraps context_'s bytes without copying them and without a free function.
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(win), pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected into the top frame at document start, so alert is replaced before the page's own
  // scripts run.
  WebKitUserScript* script = webkit_user_script_new(page_script(dev_origin_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  // The web inspector is enabled only in development mode.
  if (!options_.dev_url.empty()) webkit_settings_set_enable_developer_extras(settings, TRUE);

  // The view takes its own references to the content manager and the settings, so the local
  // references are dropped right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
                                            "settings", settings, "is-controlled-by-automation",
                                            static_cast<gboolean>(options_.automation), nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  // A side left unset is passed as -1, which leaves it unconstrained.
  if (config.min_width || config.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(view), config.min_width.value_or(-1), config.min_height.value_or(-1));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // window.close() and a WebDriver session's end close the window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), win);

  windows_.push_back(Window{config.label, win, view});
  static_cast<ShellApp&>(*app_).window_opened(config.label);

  g_signal_connect_data(win, "destroy", G_CALLBACK(on_destroy), new Closed{this, config.label}, free_closed, GConnectFlags{});

  // "index.html" stands for the start page, which is the development server when one is set; any
  // other address is resolved against the shell's own origin, even in development mode.
  std::string url = config.url == "index.html" ? start_url() : std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view, url.c_str());
  if (config.maximized) gtk_window_maximize(GTK_WINDOW(win));
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(win));
  // Focus is given only to a window that is shown.
  if (config.visible) {
    gtk_widget_show_all(win);
    if (config.focus) gtk_window_present(GTK_WINDOW(win));
  }
}

// Runs `fn` at once when the calling thread owns the default context or can acquire it; otherwise
// it is queued at default priority. Either way, the destroy notify deletes the heap copy.
void on_main_thread(std::function<void()> fn) {
  auto* task = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string unsupported(std::string_view command) {
  return "Command " + std::string(command) + " is not supported by this window shell";
}

// Gives the value only when `args` is an object and `key` holds a string; a number or null under
// `key` gives nullopt, the same as a missing key.
std::optional<std::string> text_arg(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The launch options are read once, when the Builder is constructed.
Builder::Builder() : options_(launch_options_from_process()) {}

Builder& Builder::plugin(std::unique_ptr<Service> service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

// GTK is initialised without arguments, and a missing display throws before any Runtime exists.
// The options, services and handler are moved out, so a second build would get empty ones.
Application Builder::build(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  auto runtime = std::make_unique<Runtime>(std::move(context), std::move(options_), std::move(services_), std::move(handler_));
  runtime->build();
  return Application(std::move(runtime));
}

// gtk_main returns after the last window's gtk_main_quit, and then std::exit(0) ends the process,
// so run never returns to its caller.
void Application::run() {
  gtk_main();
  std::exit(0);
}

}  // namespace trevallion::shell
