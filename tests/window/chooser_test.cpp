// The real file choosers of the dialog service (no dialog script): the folder
// each one starts in, and the answer and grant of a choice. Runs on the
// display given, else on an Xvfb of its own.
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop.h"
#include "fake_app.h"
#include "shell/window/window_shell.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using trevallion::testing::ensure_display;
using trevallion::testing::test_home;

// The choosers and their answers, on a home with a pictures folder.
class Choosers : public ::testing::Test {
 protected:
  void SetUp() override {
    home = test_home();
    pictures = home / "Pictures";
    // Without the script variable, the service shows real GTK choosers instead of scripted
    // answers.
    unsetenv("TREVALLION_DIALOG_SCRIPT");
    ASSERT_TRUE(ensure_display()) << "no X display, and no Xvfb";
    // Makes GLib read the user folders again for the test home set up just above.
    g_reload_user_special_dirs_cache();
    // GLib took its folders before this test when another one ran first in
    // this process; the start is then that pictures folder.
    const gchar* known = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    // When GLib's pictures folder is not the test's own, the expected start is what fallback()
    // gives.
    if (!known || fs::path(known) != pictures) pictures = fallback();

    AppContext context;
    context.identity = {"Chooser test", "1.0.0", "com.example.choosertest"};
    context.names = {"choosertest", "__CHOOSER_TEST__", "", "TREVALLION_DIALOG_SCRIPT"};
    WindowConfig main;
    main.label = "main";
    context.windows.push_back(main);
    std::vector<std::unique_ptr<Service>> services;
    // The shell gets only the dialog service, which ask() reaches by the name "dialog".
    services.push_back(dialog_service());
    shell = std::make_unique<WindowShell>(std::move(context), std::move(services), nullptr,
                                          std::make_unique<trevallion::testing::MemoryCredentials>());
  }

  // The expected start when GLib keeps its earlier folders: its pictures folder if that exists as
  // a directory, else the home folder.
  static fs::path fallback() {
    const gchar* p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    std::error_code ec;
    if (p && fs::is_directory(p, ec)) return p;
    return g_get_home_dir();
  }

  // The chooser the dialog service shows (the native chooser's own dialog).
  static GtkFileChooser* shown_chooser() {
    // Each iteration blocks until an event, so the loop ends as soon as a visible chooser dialog
    // is among the toplevels.
    for (int i = 0; i < 200000; ++i) {
      GList* all = gtk_window_list_toplevels();
      GtkWidget* found = nullptr;
      for (GList* w = all; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
          found = GTK_WIDGET(w->data);
      // Only the list is freed; the windows in it belong to GTK.
      g_list_free(all);
      if (found) return GTK_FILE_CHOOSER(found);
      g_main_context_iteration(nullptr, TRUE);
    }
    return nullptr;
  }

  // The answer sits behind a shared_ptr, so the respond callback and every copy of Asked see the
  // same slot. An empty optional means not answered yet.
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
    // Every call here must succeed, and its body is parsed into the shared slot. A cancel gives
    // JSON null.
    call.respond = [answer = asked.answer](bool ok, std::string, std::string body) {
      EXPECT_TRUE(ok) << body;
      *answer = json::parse(body);
    };
    // The chooser appears asynchronously, and shown_chooser runs the main loop until it is
    // visible.
    shell->service("dialog")->handle(*shell, std::move(call));
    asked.chooser = shown_chooser();
    return asked;
  }

  // The folder the chooser shows, once it has one (within about a minute).
  static std::string current_folder(GtkFileChooser* chooser) {
    // The chooser sets its folder asynchronously, so the first reads can be null. 60000 rounds of
    // 1 ms come to about a minute.
    for (int i = 0; i < 60000; ++i) {
      g_autofree gchar* folder = gtk_file_chooser_get_current_folder(chooser);
      if (folder) return folder;
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    // On timeout an empty string makes the folder comparison fail instead of hanging.
    return "";
  }

  // Makes `choose` the chooser's choice and accepts it; returns the answer.
  static json::Value accept(const Asked& asked, const std::function<bool(GtkFileChooser*)>& choose) {
    // Selecting may fail until the chooser has loaded the folder, so `choose` is retried between
    // iterations, at most 200000 times, before accepting anyway.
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
    // A plain "no answer" string makes any compare against a path or null fail visibly.
    return asked.answer->value_or(json::Value("no answer"));
  }

  // Selection goes through the chooser asynchronously, so this is true only once it reports the
  // file as its current filename.
  static bool selected(GtkFileChooser* chooser, const fs::path& file) {
    gtk_file_chooser_select_filename(chooser, file.c_str());
    g_autofree gchar* now = gtk_file_chooser_get_filename(chooser);
    return now && fs::path(now) == file;
  }

  fs::path home;
  fs::path pictures;
  std::unique_ptr<WindowShell> shell;
};

// Builds a one-entry filter list named "Images" with the given extensions.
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
  const fs::path single = home / "Single";
  const fs::path covers = home / "Covers";
  // Each purpose has its own folder and file, so each purpose's remembered start is told apart
  // from the others.
  for (const auto& d : {shoot, marks, root, single, covers}) fs::create_directories(d);
  std::ofstream(shoot / "a.jpg") << "x";
  std::ofstream(marks / "mark.png") << "x";
  std::ofstream(single / "b.jpg") << "x";
  std::ofstream(covers / "c.jpg") << "x";

  json::Value pictures_request = json::Value::object();
  pictures_request["multiple"] = true;
  pictures_request["filters"] = images_filter({"jpg", "jpeg", "png"});
  json::Value watermark_request = json::Value::object();
  watermark_request["multiple"] = false;
  watermark_request["filters"] = images_filter({"png", "jpg", "jpeg"});
  json::Value folder_request = json::Value::object();
  folder_request["directory"] = true;
  folder_request["title"] = "Select the root folder";
  // The pictures request for one file only: a purpose of its own.
  json::Value single_request = pictures_request;
  // Only "multiple" differs from the pictures request, yet this counts as a purpose of its own
  // with its own start.
  single_request["multiple"] = false;
  json::Value cover_request = json::Value::object();
  cover_request["title"] = "Select the cover";

  struct Case {
    const char* purpose;
    json::Value options;
    fs::path file;         // chosen file; empty: a folder is chosen
    fs::path folder;       // where the next chooser of the purpose starts
    bool removed = false;  // the folder is gone by then: the start is the pictures folder
  } cases[] = {
      {"pictures", pictures_request, shoot / "a.jpg", shoot},
      {"watermark", watermark_request, marks / "mark.png", marks},
      {"root folder", folder_request, {}, root},
      {"one picture", single_request, single / "b.jpg", single},
      {"cover", cover_request, covers / "c.jpg", covers, true},
  };
  // Each purpose starts in the pictures folder until it has chosen, whatever
  // the others chose before it.
  for (const Case& c : cases) {
    // First round: each purpose starts in the pictures folder, whatever earlier purposes chose.
    Asked first = ask("open", c.options);
    ASSERT_TRUE(first.chooser) << c.purpose;
    EXPECT_EQ(current_folder(first.chooser), pictures.string()) << c.purpose;
    const json::Value answer = accept(first, [&](GtkFileChooser* chooser) {
      if (!c.file.empty()) return selected(chooser, c.file);
      // For the folder purpose, the choice is the current folder itself, and it is checked as the
      // filename.
      gtk_file_chooser_set_current_folder(chooser, c.folder.c_str());
      g_autofree gchar* now = gtk_file_chooser_get_filename(chooser);
      return now && fs::path(now) == c.folder;
    });
    const std::string chosen = c.file.empty() ? c.folder.string() : c.file.string();
    // A multiple choice answers with an array of one path, a single choice with a bare string;
    // both must equal the chosen path.
    if (answer.is_array()) {
      ASSERT_EQ(answer.size(), 1u) << c.purpose;
      EXPECT_EQ(answer[0], chosen) << c.purpose;
    } else {
      EXPECT_EQ(answer, chosen) << c.purpose;
    }
    // A choice also grants the shell's scope access to that path.
    EXPECT_TRUE(shell->scope().allows(chosen)) << c.purpose;
  }
  // The folder is removed only after all first choices, so the second round checks that a vanished
  // start falls back to pictures.
  for (const Case& c : cases)
    if (c.removed) fs::remove_all(c.folder);
  for (const Case& c : cases) {
    Asked again = ask("open", c.options);
    ASSERT_TRUE(again.chooser) << c.purpose;
    // Second round: each purpose starts where it last chose, except a removed one.
    EXPECT_EQ(current_folder(again.chooser), (c.removed ? pictures : c.folder).string()) << c.purpose;
    gtk_dialog_response(GTK_DIALOG(again.chooser), GTK_RESPONSE_CANCEL);
    // A cancel answers with JSON null.
    EXPECT_EQ(answer_of(again), json::Value(nullptr)) << c.purpose;
  }
}

TEST_F(Choosers, SaveStartsWhereTheLastSaveWentWithTheProposedName) {
  const fs::path cards = home / "Cards";
  fs::create_directories(cards);
  json::Value request = json::Value::object();
  // A bare file name is proposed as the name while the start stays in the pictures folder.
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
    // This uses current_folder, which itself waits until the chooser reports the new folder.
    return current_folder(chooser) == cards.string();
  });
  // The answer joins the chosen folder and the proposed name, and the scope grant covers that
  // file.
  EXPECT_EQ(answer, (cards / "card-harbour.png").string());
  EXPECT_TRUE(shell->scope().allows(cards / "card-harbour.png"));

  Asked again = ask("save", request);
  ASSERT_TRUE(again.chooser);
  // The next save starts where the last one went, and the same name is proposed again.
  EXPECT_EQ(current_folder(again.chooser), cards.string());
  g_autofree gchar* name = gtk_file_chooser_get_current_name(again.chooser);
  EXPECT_STREQ(name, "card-harbour.png");
  gtk_dialog_response(GTK_DIALOG(again.chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer_of(again), json::Value(nullptr));
}

TEST_F(Choosers, StartInTheFolderTheRequestNames) {
  const fs::path albums = home / "Albums";
  fs::create_directories(albums);
  json::Value directory = json::Value::object();
  directory["directory"] = true;
  const std::pair<const char*, json::Value> cases[] = {
      {"open", json::Value::object()},
      {"open", directory},
      {"save", json::Value::object()},
  };
  // Options are taken by value, so adding defaultPath leaves `cases` unchanged.
  for (auto [operation, options] : cases) {
    // A folder in defaultPath decides the start for open, folder open and save alike.
    options["defaultPath"] = albums.string();
    Asked asked = ask(operation, options);
    ASSERT_TRUE(asked.chooser) << operation << " " << json::to_compact(options);
    EXPECT_EQ(current_folder(asked.chooser), albums.string()) << operation << " " << json::to_compact(options);
    gtk_dialog_response(GTK_DIALOG(asked.chooser), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer_of(asked), json::Value(nullptr));
  }
}

}  // namespace
}  // namespace shell
