// Native dialogs: file choosers and message boxes on GTK. In automation mode
// the answers come from a script file that the test supplies instead.
#include <memory>

#include <gtk/gtk.h>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "shell/platform/file_scope.h"
#include "shell/window/start_folders.h"
#include "shell/window/window_shell.h"

namespace shell {

namespace {

// GTK's own words (its translation domain), in the system's language as in
// every other GTK program; a title or label the page passes stands as given.
const char* gtk_words(const char* msgid) { return g_dgettext("gtk30", msgid); }

std::string text_or(const json::Value& options, const char* key, const char* msgid) {
  return text_arg(options, key).value_or(gtk_words(msgid));
}

json::Value options_of(const ServiceCall& call) {
  auto it = call.arguments.find("options");
  return it != call.arguments.end() && it->is_object() ? *it : json::Value::object();
}

void grant_chosen(WindowShell& rt, const std::string& path) {
  try {
    rt.scope().grant(path, false);
  } catch (const std::exception&) {
  }
}

// Takes the first answer of the script (a JSON array of {"dialog", "answer"})
// and writes the rest back; every request is then appended to "<script>.log",
// so that a test that sees it there may write the next script.
json::Value scripted_answer(const std::string& script, const ServiceCall& call) {
  const std::string text = base::read_whole_file_if_any(script).value_or("");
  json::Value queue = text.empty() ? json::Value::array() : json::parse(text);
  const auto log = [&] {
    json::Value seen = json::Value::object();
    seen["dialog"] = call.operation;
    seen["arguments"] = call.arguments;
    base::append_to_file(script + ".log", json::to_compact(seen) + "\n");
  };
  if (!queue.is_array() || queue.empty()) {
    log();
    throw std::runtime_error("dialog script has no answer for " + call.operation);
  }
  json::Value first = queue.front();
  queue.erase(queue.begin());
  base::replace_file(script, json::to_compact(queue));
  log();
  if (first.value("dialog", "") != call.operation)
    throw std::runtime_error("dialog script expected " + first.value("dialog", std::string("?")) +
                             ", the page asked for " + call.operation);
  return first.contains("answer") ? first["answer"] : json::Value(nullptr);
}

void add_filters(GtkFileChooser* chooser, const json::Value& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array())
      for (const auto& e : *ex) {
        if (!e.is_string()) continue;
        std::string lower = e.get<std::string>(), upper = lower;
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        for (char& c : upper) c = static_cast<char>(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
      }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

struct Pending {
  WindowShell* rt;
  ServiceCall call;
  bool multiple = false;
  bool directory = false;
  StartFolders* folders = nullptr;
  std::string purpose;
};

// The folder a choice was made in: a chosen folder itself, else the folder
// of the (first) chosen file.
std::string folder_of_choice(const std::string& path, bool directory) {
  if (directory) return path;
  return std::filesystem::path(path).parent_path().string();
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  assert_main_thread();
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  // The chooser's own reference ends once the event that answered it has
  // been handled: released here, its widgets would be gone while GTK still
  // delivers that event (a key press of Enter) to them.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer d) -> gboolean {
        g_object_unref(d);
        return G_SOURCE_REMOVE;
      },
      dialog, nullptr);
  json::Value answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json::Value list = json::Value::array();
    for (GSList* f = files; f; f = f->next) {
      std::string path = static_cast<char*>(f->data);
      grant_chosen(*p->rt, path);
      list.push_back(path);
    }
    g_slist_free_full(files, g_free);
    if (!list.empty())
      p->folders->remember(p->purpose, folder_of_choice(list.front().get<std::string>(), p->directory));
    if (p->multiple)
      answer = list;
    else if (!list.empty())
      answer = list.front();
  }
  p->call.ok(answer);
}

void file_dialog(WindowShell& rt, StartFolders& folders, ServiceCall call, bool save) {
  assert_main_thread();
  const json::Value options = options_of(call);
  const bool directory = !save && flag_arg(options, "directory");
  const bool multiple = !save && flag_arg(options, "multiple");
  // GTK's own titles: its save chooser's, and the one its chooser button
  // gives files and folders alike.
  const std::string title = text_or(options, "title", save ? "Select a filename" : "Select a File");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), rt.main_window(), action,
                                                             gtk_words(save ? "_Save" : "_Open"), gtk_words("_Cancel"));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  // A folder always, so that the chooser does not start in its recent files
  // (where a typed path goes nowhere); a folder the page names comes first.
  const std::string purpose = chooser_purpose(save, directory, multiple, options);
  gtk_file_chooser_set_current_folder(chooser, folders.start(purpose).c_str());
  if (auto def = options.find("defaultPath"); def != options.end() && def->is_string()) {
    std::filesystem::path p = def->get<std::string>();
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save)
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else if (p.is_absolute())
        gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  auto* pending = new Pending{&rt, std::move(call), multiple, directory, &folders, purpose};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

GtkMessageType message_type(const json::Value& args) {
  const std::string kind = args.value("kind", std::string("info"));
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

void on_message_response(GtkDialog* d, gint response, gpointer data) {
  assert_main_thread();
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(d));
  if (p->call.operation == "message")
    p->call.ok(nullptr);
  else
    p->call.ok(response == GTK_RESPONSE_OK);
}

void message_dialog(WindowShell& rt, ServiceCall call) {
  assert_main_thread();
  const json::Value& a = call.arguments;
  const std::string op = call.operation;
  const std::string text = a.value("message", std::string());
  GtkWidget* dialog = gtk_message_dialog_new(
      rt.main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), message_type(a),
      GTK_BUTTONS_NONE, "%s", text.c_str());
  if (auto t = a.find("title"); t != a.end() && t->is_string())
    gtk_window_set_title(GTK_WINDOW(dialog), t->get<std::string>().c_str());
  if (op == "message") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(a, "okLabel", "_OK").c_str(), GTK_RESPONSE_OK);
  } else {
    const bool ask = op == "ask";
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(a, "cancelLabel", ask ? "_No" : "_Cancel").c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or(a, "okLabel", ask ? "_Yes" : "_OK").c_str(), GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new Pending{&rt, std::move(call), false, false, nullptr, ""};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show_all(dialog);
}

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }

  void handle(WindowShell& rt, ServiceCall call) override {
    const std::string op = call.operation;
    if (op != "open" && op != "save" && op != "ask" && op != "confirm" && op != "message")
      return call.fail(unsupported(call.name));
    if (auto def = text_arg(options_of(call), "defaultPath"); def && base::names_no_file(*def))
      return call.fail(forbidden_path(*def));
    if (rt.options().automation && !rt.options().dialog_script.empty()) {
      json::Value answer = scripted_answer(rt.options().dialog_script, call);
      if (op == "open" || op == "save") {
        if (answer.is_string()) grant_chosen(rt, answer.get<std::string>());
        if (answer.is_array())
          for (const auto& p : answer)
            if (p.is_string()) grant_chosen(rt, p.get<std::string>());
      }
      return call.ok(answer);
    }
    if (op == "open" || op == "save") return file_dialog(rt, folders_, std::move(call), op == "save");
    message_dialog(rt, std::move(call));
  }

 private:
  StartFolders folders_;
};

}  // namespace

std::unique_ptr<Service> dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace shell
