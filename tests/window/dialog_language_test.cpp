// The words of the platform's dialogs follow the system's language: GTK's own
// for the choosers' and the questions' titles and buttons, the program's for
// the message after a second end of the page. Each language runs in a fresh
// process of its own, whose locale comes from a folder compiled with
// localedef (LOCPATH): nothing is installed on the system.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "config/compiled_context.h"
#include "desktop.h"
#include "fake_app.h"
#include "full_stacks.h"
#include "shell/window/window_shell.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using Words = std::map<std::string, std::string>;

// The variable that hands the compiled locales to the child processes.
constexpr char kLocalesVariable[] = "TREVALLION_TEST_LOCALES";

// en_US and fr_FR compiled once for the run; empty, with `why` set, when
// localedef cannot make them. A child process finds the parent's folder.
const fs::path& test_locales(std::string& why) {
  // Holds the folder compiled by this process; it stays empty in a child, which takes the parent's
  // folder from the variable instead.
  static std::optional<trevallion::testing::TempDir> made;
  // Static so that every call, not only the first, can report why the folder could not be made.
  static std::string failure;
  // The lambda runs once per process. A child started under the "threadsafe" death test style runs
  // the binary afresh with the parent's environment, so it takes the first branch and compiles
  // nothing.
  static const fs::path dir = []() -> fs::path {
    if (const char* given = g_getenv(kLocalesVariable)) return given;
    made.emplace();
    // Each locale is compiled into "<folder>/<name>.UTF-8", the layout glibc searches under
    // LOCPATH, so LANG=fr_FR.UTF-8 finds it there.
    for (const std::string name : {"en_US", "fr_FR"}) {
      const std::string out = (made->path() / (name + ".UTF-8")).string();
      const char* argv[] = {"localedef", "-i", name.c_str(), "-f", "UTF-8", out.c_str(), nullptr};
      g_autofree gchar* err = nullptr;
      g_autoptr(GError) error = nullptr;
      gint status = 0;
      // Three outcomes count as failure: localedef cannot be started, it exits with a non-zero
      // status, or it leaves no output folder.
      if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                        &err, &status, &error) ||
          !g_spawn_check_wait_status(status, nullptr) || !fs::exists(out)) {
        failure = "localedef cannot make " + name + ".UTF-8 (package locales): ";
        // The spawn error's message is used first, then whatever localedef wrote to standard
        // error, else nothing.
        failure += error ? error->message : err ? err : "";
        // The test asserts on this empty path and shows `failure` as its message.
        return {};
      }
    }
    // Set before returning so that the children, which inherit the environment, reuse this folder.
    g_setenv(kLocalesVariable, made->path().c_str(), TRUE);
    return made->path();
  }();
  // Copied on every call. When the folder came from the variable, `failure` stays empty.
  why = failure;
  return dir;
}

// The dialog the service shows, once it is on screen (within about a minute).
template <typename Is>
GtkDialog* shown_dialog(Is is) {
  // 6000 tries with a 10 ms sleep each come to about a minute, plus the time taken by the events
  // run between tries.
  for (int i = 0; i < 6000; ++i) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    // The last visible match in the list wins. Hidden matches are skipped, so a dialog counts only
    // once it is shown.
    for (GList* w = all; w; w = w->next)
      if (is(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(all);
    if (found) return GTK_DIALOG(found);
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  // Callers record a missing dialog in the words rather than failing here.
  return nullptr;
}

// A response with no widget, or a widget that is not a GtkButton, reads as "(no button)", so the
// failed comparison shows which label was missing.
std::string label_of(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  const gchar* label = button && GTK_IS_BUTTON(button) ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label ? label : "(no button)";
}

// g_object_get hands back a copy, which g_autofree frees. An unset property gives "".
std::string text_property(gpointer object, const char* name) {
  g_autofree gchar* text = nullptr;
  g_object_get(object, name, &text, nullptr);
  return text ? text : "";
}

// Asks the dialog service as the page does, reads the dialog's words, and
// answers it with Cancel.
void read_dialog(WindowShell& shell, const std::string& key, const std::string& operation, json::Value arguments,
                 Words& words) {
  // Shared with the respond callback, so an answer that comes after the wait below gives up still
  // writes to live memory.
  auto answered = std::make_shared<bool>(false);
  ServiceCall call;
  call.name = "plugin:dialog|" + operation;
  call.service = "dialog";
  call.operation = operation;
  call.arguments = std::move(arguments);
  call.respond = [answered](bool, std::string, std::string) { *answered = true; };
  // The code below needs handle to return while the dialog is still open, since it finds the
  // dialog and answers it afterwards.
  shell.service("dialog")->handle(shell, std::move(call));
  // Open and save show file choosers, whose accept button answers GTK_RESPONSE_ACCEPT. The other
  // operations show message dialogs, whose button answers GTK_RESPONSE_OK.
  const bool chooser = operation == "open" || operation == "save";
  GtkDialog* dialog = chooser ? shown_dialog([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); })
                              : shown_dialog([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
  if (!dialog) {
    // Only the title is recorded, so the ok and cancel keys read "" and fail against their
    // expected words.
    words[key + ".title"] = "(no dialog)";
    return;
  }
  const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
  words[key + ".title"] = title ? title : "";
  words[key + ".ok"] = label_of(dialog, chooser ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK);
  // A message dialog has a single button, so no cancel label is read for it.
  if (operation != "message") words[key + ".cancel"] = label_of(dialog, GTK_RESPONSE_CANCEL);
  // Cancel answers every kind of dialog. The wait for `answered` keeps the next call from opening
  // a dialog before the service has replied to this one.
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  for (int i = 0; i < 6000 && !*answered; ++i) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!*answered) g_usleep(10000);
  }
}

// Nests the fields under "options". For example, {{"directory", true}} gives {"options":
// {"directory": true}}.
json::Value options(std::initializer_list<std::pair<const char*, json::Value>> fields) {
  json::Value o = json::Value::object();
  for (const auto& [name, value] : fields) o[name] = value;
  json::Value arguments = json::Value::object();
  arguments["options"] = o;
  return arguments;
}

// Every question asks "Go on?". The given fields, such as title or okLabel, sit beside the message
// at the top level.
json::Value message(std::initializer_list<std::pair<const char*, json::Value>> fields) {
  json::Value a = json::Value::object();
  a["message"] = "Go on?";
  for (const auto& [name, value] : fields) a[name] = value;
  return a;
}

// The state of one child run, reached by the callbacks through a pointer: the shell, the words
// gathered so far, and the count of finished page loads.
struct Run {
  WindowShell* shell;
  Words words;
  int loads = 0;
  bool done = false;
};

// Runs until `done` holds, for at most about a minute.
bool wait_for(const std::function<bool()>& done) {
  // Same budget as shown_dialog. The condition is checked again after draining, so once it is met
  // there is no sleep.
  for (int i = 0; i < 6000 && !done(); ++i) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!done()) g_usleep(10000);
  }
  // The final check decides, so a condition met during the last drain still counts.
  return done();
}

// Everything asked for in the window, then its page ended twice.
void read_everything(Run& run) {
  WindowShell& shell = *run.shell;
  Words& words = run.words;
  // Each key is a prefix to which read_dialog adds ".title", ".ok" or ".cancel". The "given" calls
  // pass the page's own title and labels, which the test expects unchanged in both languages.
  read_dialog(shell, "open", "open", options({}), words);
  read_dialog(shell, "folder", "open", options({{"directory", true}}), words);
  read_dialog(shell, "save", "save", options({{"defaultPath", "card.png"}}), words);
  read_dialog(shell, "given open", "open", options({{"title", "Pick the cover"}}), words);
  read_dialog(shell, "ask", "ask", message({}), words);
  read_dialog(shell, "confirm", "confirm", message({}), words);
  read_dialog(shell, "message", "message", message({}), words);
  read_dialog(shell, "given ask", "ask",
              message({{"title", "Delete"}, {"okLabel", "_Delete it"}, {"cancelLabel", "_Keep it"}}), words);

  WebKitWebView* view = shell.main_web_view();
  GtkWindow* window = shell.main_window();
  // Before each end the page must have loaded `end` times. The second end therefore waits for
  // loads >= 2, the load that follows the first end.
  for (int end = 1; end <= 2; ++end) {
    // Recorded under stopped.text so that the test fails there, unless the dialog found below
    // overwrites it.
    if (!wait_for([&] { return run.loads >= end; })) words["stopped.text"] = "(the page did not load)";
    webkit_web_view_terminate_web_process(view);
  }
  // Only a message dialog set over the main window counts, so no dialog left from the questions
  // can be taken for it.
  GtkDialog* stopped = shown_dialog([window](gpointer w) {
    return GTK_IS_MESSAGE_DIALOG(w) && gtk_window_get_transient_for(GTK_WINDOW(w)) == window;
  });
  if (stopped) {
    words["stopped.text"] = text_property(stopped, "text");
    words["stopped.reason"] = text_property(stopped, "secondary-text");
    words["stopped.button"] = label_of(stopped, GTK_RESPONSE_ACCEPT);
    // Answers with the button whose label was just read.
    gtk_dialog_response(stopped, GTK_RESPONSE_ACCEPT);
  }
}

// In the child: the words of every dialog, one "key<TAB>value" line each, into `out`.
[[noreturn]] void write_words(const fs::path& out) {
  // Set up before GTK starts, since GLib reads the home and user folders only once.
  trevallion::testing::test_home();
  Run run;
  // Without a display the words stay empty, but the file is still written, so the parent's
  // comparisons fail rather than the child hanging.
  if (trevallion::testing::ensure_display()) {
    // Read after ensure_display, whose GTK initialisation sets the locale from the environment.
    // The parent checks that it equals the LANG it set.
    const char* locale = setlocale(LC_MESSAGES, nullptr);
    run.words["locale"] = locale ? locale : "";
    AppContext context;
    context.identity = {"Dialog language test", "1.0.0", "com.example.dialoglanguagetest"};
    context.names = {"dialoglanguagetest", "__DIALOG_LANGUAGE_TEST__", "", "DIALOG_LANGUAGE_TEST_SCRIPT"};
    WindowConfig main;
    main.label = "main";
    main.title = "Dialog language test";
    context.windows.push_back(main);
    // Only the texts come from the program's compiled context, so the message after the second end
    // is in the program's own words.
    context.texts = trevallion::build_app_context().texts;
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(dialog_service());
    WindowShell shell(std::move(context), std::move(services), nullptr,
                      std::make_unique<trevallion::testing::MemoryCredentials>());
    run.shell = &shell;
    // Tries every 10 ms until the main view exists. The load handler is connected only at that
    // point, and loads are counted from then on.
    g_timeout_add(
        10,
        +[](gpointer data) -> gboolean {
          auto* r = static_cast<Run*>(data);
          WebKitWebView* view = r->shell->main_web_view();
          if (!view) return G_SOURCE_CONTINUE;
          g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Run*>(data)->loads;
                           }),
                           r);
          // Runs inside the timeout. read_everything's own drains of the main context drive the
          // dialogs and the page loads.
          read_everything(*r);
          if (GtkWindow* w = r->shell->main_window()) gtk_widget_destroy(GTK_WIDGET(w));
          return G_SOURCE_REMOVE;
        },
        &run);
    char name[] = "window_tests";
    char* argv[] = {name, nullptr};
    // A fixed argv, so the test binary's gtest flags never reach the shell.
    shell.run(1, argv);
  }
  // Written even when no words were gathered. The parent reads this file after the child has
  // exited.
  std::ofstream file(out, std::ios::trunc);
  for (const auto& [key, value] : run.words) file << key << '\t' << value << '\n';
  file.close();
  // Exit code 0 is what EXPECT_EXIT checks. Returning would carry the child back into gtest.
  std::exit(0);
}

// Lines without a tab are skipped. A value keeps everything after the first tab, tabs included.
Words read_words(const fs::path& file) {
  Words words;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (auto tab = line.find('\t'); tab != std::string::npos) words[line.substr(0, tab)] = line.substr(tab + 1);
  return words;
}

// Sets the variables for the time of a case and puts back what was there.
class Environment {
 public:
  // Only the first set of a name saves its old value, so repeated sets still restore what was
  // there before the case. A null value unsets the name.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = g_getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      g_setenv(name, value, TRUE);
    else
      g_unsetenv(name);
  }
  // Names that were absent before the case are unset again.
  ~Environment() {
    for (const auto& [name, value] : saved_)
      if (value)
        g_setenv(name.c_str(), value->c_str(), TRUE);
      else
        g_unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(TextsFor, PicksTheFirstListedLanguageTheProgramHasElseItsOwn) {
  auto named = [](const char* language, const char* text) {
    ShellTexts t;
    t.language = language;
    t.stopped_again = text;
    return t;
  };
  // The case {"en_GB", "en", "fr", "C"} picks English because "en" comes before "fr". {"de_DE",
  // "de", "C"} matches nothing and falls back to English.
  const std::vector<ShellTexts> texts = {named("en", "English"), named("fr", "French"), named("pt_BR", "Brazilian")};
  struct Case {
    std::vector<const char*> languages;  // as g_get_language_names() lists them
    const char* picked;
  } cases[] = {
      {{"fr_FR.UTF-8", "fr_FR", "fr.UTF-8", "fr", "C"}, "French"},
      {{"fr_CA.UTF-8", "fr_CA", "fr.UTF-8", "fr", "C"}, "French"},
      {{"de_DE.UTF-8", "de_DE", "de", "fr_FR", "fr", "C"}, "French"},  // LANGUAGE=de:fr
      {{"pt_BR", "pt", "C"}, "Brazilian"},
      {{"fr_BE", "fr", "en_US", "en", "C"}, "French"},  // LANGUAGE=fr_BE:en_US
      {{"en_GB", "en", "fr", "C"}, "English"},
      {{"de_DE", "de", "C"}, "English"},
      {{"C"}, "English"},
  };
  for (auto& c : cases) {
    // The list gets its null end here, because texts_for reads it up to the null, as
    // g_get_language_names lists it.
    c.languages.push_back(nullptr);
    const ShellTexts* picked = texts_for(texts, c.languages.data());
    ASSERT_TRUE(picked) << c.languages.front();
    EXPECT_EQ(picked->stopped_again, c.picked) << c.languages.front();
  }
  const char* french[] = {"fr", nullptr};
  // With no texts at all nothing is picked, not even a fallback.
  EXPECT_EQ(texts_for({}, french), nullptr);
}

// The words read from the real GTK widgets, under an English and a French
// system; a title or label the page passes stands in either.
TEST(DialogLanguage, GtkWordsAndTheProgramsOwnFollowTheSystemLanguage) {
  std::string why;
  const fs::path& locales = test_locales(why);
  ASSERT_FALSE(locales.empty()) << why;

  struct Row {
    const char* key;
    const char* english;
    const char* french;
  } rows[] = {
      {"open.title", "Select a File", "Sélectionner un fichier"},
      {"open.ok", "_Open", "_Ouvrir"},
      {"open.cancel", "_Cancel", "A_nnuler"},
      {"folder.title", "Select a File", "Sélectionner un fichier"},
      {"folder.ok", "_Open", "_Ouvrir"},
      {"folder.cancel", "_Cancel", "A_nnuler"},
      {"save.title", "Select a filename", "Sélectionner un nom de fichier"},
      {"save.ok", "_Save", "_Enregistrer"},
      {"save.cancel", "_Cancel", "A_nnuler"},
      {"given open.title", "Pick the cover", "Pick the cover"},
      {"given open.ok", "_Open", "_Ouvrir"},
      {"ask.ok", "_Yes", "_Oui"},
      {"ask.cancel", "_No", "_Non"},
      {"confirm.ok", "_OK", "_Valider"},
      {"confirm.cancel", "_Cancel", "A_nnuler"},
      {"message.ok", "_OK", "_Valider"},
      {"given ask.title", "Delete", "Delete"},
      {"given ask.ok", "_Delete it", "_Delete it"},
      {"given ask.cancel", "_Keep it", "_Keep it"},
      {"stopped.text", "The page stopped again.", "La page s’est de nouveau arrêtée."},
      {"stopped.reason", "The page's web process was ended.", "Le processus web de la page a été arrêté."},
      {"stopped.button", "_Reload", "_Recharger"},
  };
  // Each locale runs in a child of its own, since a process fixes its messages' language when GTK
  // and GLib first start.
  for (const char* locale : {"en_US.UTF-8", "fr_FR.UTF-8"}) {
    const bool french = std::string(locale) == "fr_FR.UTF-8";
    const fs::path out = locales / (std::string("words-") + locale);
    {
      Environment env;
      env.set("LOCPATH", locales.c_str());
      env.set("LANG", locale);
      // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG for messages, so they are
      // removed to let LANG decide.
      for (const char* other : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) env.set(other, nullptr);
      const std::string style = GTEST_FLAG_GET(death_test_style);
      // "threadsafe" runs the binary afresh for the child, which gives it a fresh GTK that takes
      // its locale from the environment. The earlier style is put back afterwards.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      const FullStacksInChildren stacks;
      EXPECT_EXIT(write_words(out), ::testing::ExitedWithCode(0), "") << locale;
      GTEST_FLAG_SET(death_test_style, style);
    }
    // Read after env has put the variables back. A missing key reads as "", which fails against
    // any expected word.
    Words words = read_words(out);
    EXPECT_EQ(words["locale"], locale);
    for (const Row& row : rows)
      EXPECT_EQ(words[row.key], french ? row.french : row.english) << locale << " " << row.key;
  }
}

}  // namespace
}  // namespace shell
