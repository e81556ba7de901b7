// The real file choosers of the dialog service (no dialog script): the folder
// each one starts in, and the answer and grant of a choice. Runs on the
// display given, else on an Xvfb of its own.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "fake_app.h"
#include "shell/window/window_shell.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// An X server for the test process when it has no display.
bool ensure_display() {
  static const bool ok = [] {
    if (gtk_init_check(nullptr, nullptr)) return true;  // a display is given
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server ends with the test process
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      freopen("/dev/null", "w", stderr);  // it notes each display it finds taken
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (pid < 0 || display.empty()) return false;
    static pid_t server = pid;
    std::atexit([] {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    });
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

// One home with a pictures folder for the process: GLib reads the home and
// the user folders once, when they are first asked for.
const fs::path& test_home() {
  static trevallion::testing::TempDir* dir = [] {
    auto* d = new trevallion::testing::TempDir;
    const fs::path home = d->path() / "home";
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // No settings daemon, accessibility bus, desktop portal or bus of its own
    // for the choosers.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("GTK_USE_PORTAL");
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    return d;
  }();
  static const fs::path home = dir->path() / "home";
  return home;
}

// The choosers and their answers, on a home with a pictures folder.
class Choosers : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test_home();
    pictures = home / "Pictures";
    unsetenv("TREVALLION_DIALOG_SCRIPT");
    ASSERT_TRUE(ensure_display()) << "no X display, and no Xvfb";
    g_reload_user_special_dirs_cache();
    // GLib took its folders before this test when another one ran first in
    // this process; the start is then that pictures folder.
    const gchar* known = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (!known || fs::path(known) != pictures) pictures = fallback();

    AppContext context;
    context.identity = {"Chooser test", "1.0.0", "com.example.choosertest"};
    context.names = {"choosertest", "__CHOOSER_TEST__", "", "TREVALLION_DIALOG_SCRIPT"};
    WindowConfig main;
    main.label = "main";
    context.windows.push_back(main);
    std::vector<std::unique_ptr<Service>> services;
    services.push_back(dialog_service());
    shell = std::make_unique<WindowShell>(std::move(context), std::move(services), nullptr,
                                          std::make_unique<trevallion::testing::MemoryCredentials>());
  }

  static fs::path fallback() {
    const gchar* p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    std::error_code ec;
    if (p && fs::is_directory(p, ec)) return p;
    return g_get_home_dir();
  }

  // The chooser the dialog service shows (the native chooser's own dialog).
  static GtkFileChooser* shown_chooser() {
    for (int i = 0; i < 200000; ++i) {
      GList* all = gtk_window_list_toplevels();
      GtkWidget* found = nullptr;
      for (GList* w = all; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
          found = GTK_WIDGET(w->data);
      g_list_free(all);
      if (found) return GTK_FILE_CHOOSER(found);
      g_main_context_iteration(nullptr, TRUE);
    }
    return nullptr;
  }

  struct Asked {
    GtkFileChooser* chooser = nullptr;
    std::shared_ptr<std::optional<json::Value>> answer = std::make_shared<std::optional<json::Value>>();
  };

  Asked ask(const std::string& operation, json::Value options) {
    Asked asked;
    ServiceCall call;
    call.name = "plugin:dialog|" + operation;
    call.service = "dialog";
    call.operation = operation;
    call.arguments["options"] = std::move(options);
    call.respond = [answer = asked.answer](bool ok, std::string, std::string body) {
      EXPECT_TRUE(ok) << body;
      *answer = json::parse(body);
    };
    shell->service("dialog")->handle(*shell, std::move(call));
    asked.chooser = shown_chooser();
    return asked;
  }

  // The folder the chooser shows, once it has one (within about a minute).
  static std::string current_folder(GtkFileChooser* chooser) {
    for (int i = 0; i < 60000; ++i) {
      g_autofree gchar* folder = gtk_file_chooser_get_current_folder(chooser);
      if (folder) return folder;
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return "";
  }

  // Makes `choose` the chooser's choice and accepts it; returns the answer.
  static json::Value accept(const Asked& asked, const std::function<bool(GtkFileChooser*)>& choose) {
    for (int i = 0; i < 200000 && !choose(asked.chooser); ++i) g_main_context_iteration(nullptr, TRUE);
    gtk_dialog_response(GTK_DIALOG(asked.chooser), GTK_RESPONSE_ACCEPT);
    return answer_of(asked);
  }

  // Runs the main loop until the call is answered (the chooser checks a
  // choice before it answers), for at most about a minute.
  static json::Value answer_of(const Asked& asked) {
    for (int i = 0; i < 60000 && !*asked.answer; ++i) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      if (!*asked.answer) g_usleep(1000);
    }
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    return asked.answer->value_or(json::Value("no answer"));
  }

  static bool selected(GtkFileChooser* chooser, const fs::path& file) {
    gtk_file_chooser_select_filename(chooser, file.c_str());
    g_autofree gchar* now = gtk_file_chooser_get_filename(chooser);
    return now && fs::path(now) == file;
  }

  fs::path home;
  fs::path pictures;
  std::unique_ptr<WindowShell> shell;
};

json::Value images_filter(std::initializer_list<const char*> extensions) {
  json::Value filter = json::Value::object();
  filter["name"] = "Images";
  filter["extensions"] = json::Value::array();
  for (const char* e : extensions) filter["extensions"].push_back(e);
  json::Value filters = json::Value::array();
  filters.push_back(filter);
  return filters;
}

TEST_F(Choosers, StartInPicturesThenWhereTheSamePurposeLastChose) {
  const fs::path shoot = home / "Shoot";
  const fs::path marks = home / "Marks";
  const fs::path root = home / "Galleries";
  for (const auto& d : {shoot, marks, root}) fs::create_directories(d);
  std::ofstream(shoot / "a.jpg") << "x";
  std::ofstream(marks / "mark.png") << "x";

  json::Value pictures_request = json::Value::object();
  pictures_request["multiple"] = true;
  pictures_request["filters"] = images_filter({"jpg", "jpeg", "png"});
  json::Value watermark_request = json::Value::object();
  watermark_request["multiple"] = false;
  watermark_request["filters"] = images_filter({"png", "jpg", "jpeg"});
  json::Value folder_request = json::Value::object();
  folder_request["directory"] = true;
  folder_request["title"] = "Select the root folder";

  struct Case {
    const char* purpose;
    json::Value options;
    fs::path file;    // chosen file; empty: a folder is chosen
    fs::path folder;  // where the next chooser of the purpose starts
  } cases[] = {
      {"pictures", pictures_request, shoot / "a.jpg", shoot},
      {"watermark", watermark_request, marks / "mark.png", marks},
      {"root folder", folder_request, {}, root},
  };
  // Each purpose starts in the pictures folder until it has chosen, whatever
  // the others chose before it.
  for (const Case& c : cases) {
    Asked first = ask("open", c.options);
    ASSERT_TRUE(first.chooser) << c.purpose;
    EXPECT_EQ(current_folder(first.chooser), pictures.string()) << c.purpose;
    const json::Value answer = accept(first, [&](GtkFileChooser* chooser) {
      if (!c.file.empty()) return selected(chooser, c.file);
      gtk_file_chooser_set_current_folder(chooser, c.folder.c_str());
      g_autofree gchar* now = gtk_file_chooser_get_filename(chooser);
      return now && fs::path(now) == c.folder;
    });
    const std::string chosen = c.file.empty() ? c.folder.string() : c.file.string();
    if (answer.is_array()) {
      ASSERT_EQ(answer.size(), 1u) << c.purpose;
      EXPECT_EQ(answer[0], chosen) << c.purpose;
    } else {
      EXPECT_EQ(answer, chosen) << c.purpose;
    }
    EXPECT_TRUE(shell->scope().allows(chosen)) << c.purpose;
  }
  for (const Case& c : cases) {
    Asked again = ask("open", c.options);
    ASSERT_TRUE(again.chooser) << c.purpose;
    EXPECT_EQ(current_folder(again.chooser), c.folder.string()) << c.purpose;
    gtk_dialog_response(GTK_DIALOG(again.chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer_of(again), json::Value(nullptr)) << c.purpose;
  }
}

TEST_F(Choosers, SaveStartsWhereTheLastSaveWentWithTheProposedName) {
  const fs::path cards = home / "Cards";
  fs::create_directories(cards);
  json::Value request = json::Value::object();
  request["defaultPath"] = "card-harbour.png";
  request["filters"] = images_filter({"png"});

  Asked first = ask("save", request);
  ASSERT_TRUE(first.chooser);
  EXPECT_EQ(current_folder(first.chooser), pictures.string());
  {
    g_autofree gchar* name = gtk_file_chooser_get_current_name(first.chooser);
    EXPECT_STREQ(name, "card-harbour.png");
  }
  const json::Value answer = accept(first, [&](GtkFileChooser* chooser) {
    gtk_file_chooser_set_current_folder(chooser, cards.c_str());
    return current_folder(chooser) == cards.string();
  });
  EXPECT_EQ(answer, (cards / "card-harbour.png").string());
  EXPECT_TRUE(shell->scope().allows(cards / "card-harbour.png"));

  Asked again = ask("save", request);
  ASSERT_TRUE(again.chooser);
  EXPECT_EQ(current_folder(again.chooser), cards.string());
  g_autofree gchar* name = gtk_file_chooser_get_current_name(again.chooser);
  EXPECT_STREQ(name, "card-harbour.png");
  gtk_dialog_response(GTK_DIALOG(again.chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_of(again), json::Value(nullptr));
}

}  // namespace
}  // namespace shell
