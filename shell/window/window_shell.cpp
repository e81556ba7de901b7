#include "shell/window/window_shell.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "shell/platform/kv_store.h"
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
  // One instance per session bus: a second start activates the first and
  // ends with status 0. Without a bus the run goes on alone.
  g_autoptr(GtkApplication) application =
      gtk_application_new(context_.identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_application_add_main_option_entries(G_APPLICATION(application), entries);
  g_signal_connect(application, "handle-local-options", G_CALLBACK(on_local_options), this);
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

namespace {

// Whether another process holds `name` on the session bus (no bus: no).
bool name_has_owner(const std::string& name) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned != FALSE;
}

// The message about a second end, for a context that lists no texts.
const ShellTexts kEnglish;

// The context's texts in the system's language.
const ShellTexts& texts_in_system_language(const AppContext& context) {
  const ShellTexts* texts = texts_for(context.texts, g_get_language_names());
  return texts ? *texts : kEnglish;
}

// The end of a web process, in the words of its message.
const std::string& ended_because(const ShellTexts& texts, WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return texts.exceeded_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return texts.ended;
    case WEBKIT_WEB_PROCESS_CRASHED:
    default: return texts.crashed;
  }
}

// A web process that ends this soon after the one before is not restarted
// without asking.
constexpr gint64 kEndedAgainWithin = 10 * G_USEC_PER_SEC;

}  // namespace

// Runs before the application registers on the bus. A WebDriver session
// needs a window of its own: an automation run whose name is held already
// runs alone instead of handing over to the holder.
gint WindowShell::on_local_options(GApplication* application, GVariantDict*, gpointer self) {
  auto* shell = static_cast<WindowShell*>(self);
  if (shell->automation_ && name_has_owner(shell->context_.identity.identifier))
    g_application_set_flags(application, G_APPLICATION_NON_UNIQUE);
  return -1;  // go on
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
  if (web_context_) {  // another start of the program: it finds this window
    if (GtkWindow* main = main_window()) gtk_window_present(main);
    return;
  }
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
    g_signal_connect(w.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
                       static_cast<WindowShell*>(data)->web_process_ended(view, reason);
                     }),
                     this);
  }
  // The page's first call asks for the account key: connect to the Secret
  // Service and read it while the web process starts.
  std::thread([app = app_] { app->credentials().read(); }).detach();
}

// The page goes on in a new web process, loaded again at once; a second end
// soon after the first asks first, with the reason.
void WindowShell::web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  assert_main_thread();
  auto it = std::find_if(windows_.begin(), windows_.end(), [view](const ShellWindow& w) { return w.view == view; });
  if (it == windows_.end()) return;
  ShellWindow& w = *it;
  ++w.page;  // answers still to come for the ended page are dropped
  const gint64 now = g_get_monotonic_time();
  const bool again = w.process_ended_at != 0 && now - w.process_ended_at < kEndedAgainWithin;
  w.process_ended_at = now;
  if (!again) return webkit_web_view_reload(view);
  if (w.stopped) return;
  const ShellTexts& texts = texts_in_system_language(context_);
  w.stopped = gtk_message_dialog_new(GTK_WINDOW(w.window),
                                     static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                     GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s", texts.stopped_again.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(w.stopped), "%s", ended_because(texts, reason).c_str());
  gtk_window_set_title(GTK_WINDOW(w.stopped), gtk_window_get_title(GTK_WINDOW(w.window)));
  gtk_dialog_add_button(GTK_DIALOG(w.stopped), texts.reload.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(w.stopped), GTK_RESPONSE_ACCEPT);
  struct Stopped {
    WindowShell* shell;
    std::string label;
  };
  g_signal_connect_data(
      w.stopped, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
        auto* s = static_cast<Stopped*>(data);
        for (auto& sw : s->shell->windows_)
          if (sw.label == s->label && sw.stopped == GTK_WIDGET(dialog)) {
            sw.stopped = nullptr;
            if (sw.view) webkit_web_view_reload(sw.view);  // closing it is the same: nothing else is left to do
          }
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      new Stopped{this, w.label}, [](gpointer data, GClosure*) { delete static_cast<Stopped*>(data); },
      GConnectFlags{});
  gtk_widget_show_all(w.stopped);
}

unsigned WindowShell::page_of(WebKitWebView* view) const {
  assert_main_thread();
  for (const auto& w : windows_)
    if (w.view && w.view == view) return w.page;
  return 0;
}

void WindowShell::window_destroyed(const std::string& label) {
  assert_main_thread();
  app_handle_->window_closed(label);
  for (auto& w : windows_)
    if (w.label == label) w.window = nullptr, w.view = nullptr, w.stopped = nullptr;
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
