// The window shell's pure parts: asset lookup, admission, the permission set,
// the file scope roots and the file operations; and a window whose web
// process ends.
#include <algorithm>
#include <fstream>
#include <set>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "base/read_file.h"
#include "config/account_key.h"
#include "config/compiled_context.h"
#include "desktop.h"
#include "fake_app.h"
#include "full_stacks.h"
#include "shell/platform/file_scope.h"
#include "shell/window/assets.h"
#include "shell/window/bridge.h"
#include "shell/window/file_service.h"
#include "shell/window/window_shell.h"
#include "write_calls.h"

namespace shell {
namespace {

// Compresses at quality 5 with the default window so the fixture can hold assets in the packed
// form the table serves from. The buffer is the encoder's worst case plus 16 bytes.
std::string packed(const std::string& plain) {
  // size goes in as the room in out and comes back from BrotliEncoderCompress as the count of
  // bytes written.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // Trims the buffer to the compressed length. Without this, trailing zero bytes would follow the
  // stream.
  out.resize(size);
  return out;
}

// Each test gets a fresh fixture. blobs owns the compressed bytes, and table holds only pointers
// into them, so blobs must not change while table is in use.
class AssetTable : public ::testing::Test {
 protected:
  AssetTable() {
    for (const auto& [key, text] : files) blobs.push_back(packed(text));
    // Pointers are taken in a second loop, after every blob is in place. A push_back into blobs
    // can reallocate and move the strings, which would leave earlier pointers dangling.
    for (std::size_t i = 0; i < files.size(); ++i)
      table.push_back({files[i].first, reinterpret_cast<const uint8_t*>(blobs[i].data()), blobs[i].size()});
  }
  std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html", "<!doctype html><div id=root></div>"},
      {"/assets/index-AbC.js", "console.log(1)"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/photo été.png", "png"},
  };
  std::vector<std::string> blobs;
  std::vector<Asset> table;
};

TEST_F(AssetTable, LooksPathsUpInOrderAndFallsBackToTheStartPage) {
  // Each request is paired with the key expected to serve it. A bare or slash-ended name tries
  // ".html" and then "/index.html". Percent escapes are decoded before lookup. Any other unknown
  // path, deep or with an extension, falls back to "/index.html".
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/index-AbC.js", "/assets/index-AbC.js"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/photo%20%C3%A9t%C3%A9.png", "/photo été.png"},
      {"/galleries", "/index.html"},
      {"/galleries/abc123DEF456", "/index.html"},
      {"/fonts/inter-latin.woff2", "/index.html"},
  };
  for (const auto& [request, key] : cases) {
    auto served = serve_asset(table, request);
    ASSERT_TRUE(served) << request;
    EXPECT_EQ(served->key, key) << request;
  }
  auto js = serve_asset(table, "/assets/index-AbC.js");
  EXPECT_EQ(js->bytes, "console.log(1)");
  EXPECT_EQ(js->content_type, "text/javascript");
  // "/x" is not in the table, so it gets the start page and with it "text/html", not the type its
  // own name would give.
  EXPECT_EQ(serve_asset(table, "/x")->content_type, "text/html");
}

TEST_F(AssetTable, ContentTypesAndDecoding) {
  EXPECT_EQ(content_type_for("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/logo.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
  EXPECT_EQ(percent_decode("a%2Fb%C3%A9%20"), "a/bé ");
  EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3));  // kept, for the path check to refuse
  EXPECT_EQ(percent_decode("a%2Fb%zz%4"), "a%2Fb%zz%4");       // not an escape: the text as it is
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  // Five bytes that are no Brotli stream must raise rather than return partial output.
  EXPECT_THROW(brotli_decompress(junk, sizeof junk), std::runtime_error);
}

TEST(EmbeddedContext, HoldsTheBuiltFrontEndAndTheFixedSettings) {
  AppContext c = trevallion::build_app_context();
  EXPECT_EQ(c.identity.product_name, "Trevallion");
  EXPECT_EQ(c.identity.version, "0.1.0");
  EXPECT_EQ(c.identity.identifier, "com.ketterby.trevallion");
  // Web storage is kept per origin, the page reads the global and the scripts set the variables.
  EXPECT_EQ(c.names.scheme, "trevallion");
  EXPECT_EQ(c.names.bridge_base_global, "__TREVALLION_IPC_BASE__");
  EXPECT_EQ(c.names.dev_url_variable, "TREVALLION_DEV_URL");
  EXPECT_EQ(c.names.dialog_script_variable, "TREVALLION_DIALOG_SCRIPT");
  // Existing keyrings hold the account key under these names.
  const SecretEntry key = trevallion::config::account_key_entry();
  EXPECT_EQ(key.schema, "com.ketterby.trevallion.AccountKey");
  EXPECT_EQ(key.service, "com.ketterby.trevallion");
  EXPECT_EQ(key.account, "account-key");
  EXPECT_EQ(key.label, "Trevallion account key");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Trevallion - Gallery Manager");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(*w.min_width, *w.min_height), std::make_pair(800, 600));
  EXPECT_EQ(c.package.name, "trevallion");
  EXPECT_EQ(c.package.version, c.identity.version);
  EXPECT_EQ(c.icon.width, 32);
  EXPECT_EQ(c.icon.rgba.size(), 4096u);
  // The start page found through "/" is the real built one, so its text is searched for the title
  // and the module names.
  auto index = serve_asset(c.assets, "/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->bytes.find("<title>Trevallion - Gallery Manager</title>"), std::string::npos);
  // every module the start page names is in the table
  for (std::size_t at = index->bytes.find("/assets/"); at != std::string::npos;
       at = index->bytes.find("/assets/", at + 1)) {
    // Takes the key from "/assets/" up to the next double quote, which assumes each module is
    // named inside a quoted attribute. With no closing quote, substr takes the rest of the page.
    std::string key = index->bytes.substr(at, index->bytes.find('"', at) - at);
    // Comparing keys checks that the lookup found this exact entry.
    EXPECT_EQ(find_asset(c.assets, key)->key, key);
  }
}

TEST(PermissionSet, ListsTheAllowedCommandsForTheMainWindowAndLocalPages) {
  PermissionSet set = trevallion::config::permission_set();
  // names is a set, so a command granted twice counts once here but twice in set.entries.
  std::set<std::string> names;
  for (const auto& e : set.entries) {
    names.insert(e.command);
    // Every entry is limited to local pages and to the main window, and names no web view.
    EXPECT_TRUE(e.local) << e.command;
    EXPECT_EQ(e.windows, std::vector<std::string>{"main"}) << e.command;
    EXPECT_TRUE(e.webviews.empty());
  }
  EXPECT_EQ(names.size(), 121u);
  EXPECT_EQ(set.entries.size(), 123u);  // dialog open and save granted twice
  for (const char* cmd : {"plugin:fs|read_file", "plugin:fs|write_file", "plugin:fs|exists", "plugin:dialog|open",
                          "plugin:dialog|save", "plugin:dialog|ask", "plugin:dialog|message", "plugin:opener|open_url",
                          "plugin:store|get", "plugin:window|title", "plugin:app|version"})
    EXPECT_TRUE(set.listed(cmd)) << cmd;
  // Unlisted platform commands, such as closing the window or removing a file, must not be listed.
  EXPECT_FALSE(set.listed("plugin:window|close"));
  EXPECT_FALSE(set.listed("plugin:fs|remove"));
}

TEST(Admission, RefusesOtherWindowsForeignPagesAndUnlistedCommands) {
  PermissionSet set = trevallion::config::permission_set();
  const CallOrigin main{"main", "main", "trevallion://localhost/galleries"};
  const CallOrigin other{"settings", "settings", "trevallion://localhost/"};
  struct Case {
    const char* command;
    CallOrigin origin;
    bool local;
    bool admitted;
  } cases[] = {
      {"get_settings", main, true, true},
      {"no_such_command", main, true, true},  // admitted; the dispatcher answers not found
      {"get_settings", main, false, false},
      {"get_settings", other, true, false},
      {"plugin:fs|read_file", main, true, true},
      {"plugin:fs|read_file", main, false, false},
      {"plugin:fs|read_file", other, true, false},
      {"plugin:window|close", main, true, false},
      {"plugin:", main, true, false},
      {"Plugin:fs|read_file", main, true, true},  // not a platform name: an own command, not found later
  };
  // admission_error gives no value when the call is admitted, and otherwise the one ACL message
  // checked below. A listed command is refused when the page is not local or the window is not
  // main. Own commands pass with no listing check.
  for (const auto& c : cases) {
    auto error = admission_error(set, c.command, c.origin, c.local, "main");
    EXPECT_EQ(!error.has_value(), c.admitted) << c.command << " from " << c.origin.window;
    if (error) {
      EXPECT_EQ(*error, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Glob, MatchesTheOpenerPatterns) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"mailto:*", "mailto:a@b.c", true},
      {"https://*", "https://x.y/z?q", true},
      {"http://*", "https://x", false},
      {"tel:*", "tel:", true},
      {"https://*", "javascript:alert(1)", false},
      {"main", "main", true},
      {"main", "mainx", false},
      {"a*c*e", "abcde", true},
      {"a*c*e", "abcd", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
  };
  // '*' matches any run, the empty one too, so "tel:" matches "tel:*". '?' matches exactly one
  // character, so "ac" misses "a?c".
  for (const auto& [pattern, text, match] : cases)
    EXPECT_EQ(glob_match(pattern, text), match) << pattern << " " << text;
  // GLib reads C strings: a NUL would hide what follows it
  EXPECT_FALSE(glob_match("https://*", std::string("https://x\0javascript:", 21)));
}

TEST(FileScopeRoots, ResolvesThePatternsAndNormalisesPathsBeforeTheCheck) {
  trevallion::testing::TempDir tmp;
  ScopeFolders folders;
  folders.home = tmp.path() / "home";
  folders.temp = tmp.path() / "tmp";
  folders.app_data = tmp.path() / "data" / "com.ketterby.trevallion";
  // document, desktop and download unknown: their patterns add nothing
  FolderScope scope;
  // Only home, temp and app_data are known, so only the patterns built on them add roots.
  add_scope_roots(scope, trevallion::config::permission_set().file_scope, folders);
  const std::pair<std::filesystem::path, bool> cases[] = {
      {folders.home.value() / "a" / "b" / "c.jpg", true},
      {folders.home.value(), true},
      {folders.temp.value() / "x", true},
      {*folders.app_data / "webview" / "x", true},
      {folders.home.value() / ".." / ".." / "etc" / "passwd", false},
      {tmp.path() / "data" / "other", false},
      {"/etc/passwd", false},
      {"relative/file", false},
  };
  // The ".." path is normalised before the check, so it lands at /etc/passwd, outside home. A
  // sibling of app_data under data is refused, and so is a relative path.
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.allows(path), allowed) << path;
}

TEST(FileOperations, ArgumentsAndErrors) {
  EXPECT_EQ(path_argument("/a b/c"), "/a b/c");
  // A file URL is percent-decoded to a plain path. Any other scheme throws.
  EXPECT_EQ(path_argument("file:///a%20b/%C3%A9"), "/a b/é");
  EXPECT_THROW(path_argument("https://example.com/x"), std::runtime_error);

  trevallion::testing::TempDir tmp;
  FolderScope scope;
  scope.add_root(tmp.path(), true);
  const auto dir = tmp.path() / "é t" / "deep";
  // Writes as the page makes them.
  const auto write = [&](const std::filesystem::path& file, const std::string& bytes, bool append) {
    const auto call = write_calls::write_call(file.string(), append ? R"({"append":true})" : "");
    return write_calls::run_write(scope, call, bytes).ok;
  };
  fs_mkdir(scope, dir, true);
  // A second, non-recursive mkdir of a folder that exists must fail.
  EXPECT_THROW(fs_mkdir(scope, dir, false), std::runtime_error);
  EXPECT_TRUE(write(dir / "f.bin", std::string("\0\1\2", 3), false));
  EXPECT_TRUE(write(dir / "f.bin", "x", true));
  // The replace leaves three bytes, including a NUL, and the append adds one, giving four.
  EXPECT_EQ(base::read_whole_file(dir / "f.bin"), std::string("\0\1\2x", 4));
  EXPECT_TRUE(fs_exists(scope, dir / "f.bin"));
  EXPECT_FALSE(fs_exists(scope, dir / "none"));
  EXPECT_THROW(base::read_whole_file(dir / "none"), std::runtime_error);
  EXPECT_TRUE(write(dir / "bad.txt", "\xff\xfe", false));
  // "\xff\xfe" is not valid UTF-8, so the text read refuses it, while the byte write of it
  // succeeded.
  EXPECT_THROW(fs_read_text_file(scope, dir / "bad.txt"), std::runtime_error);
  EXPECT_TRUE(write(dir / "ok.txt", "été", false));
  EXPECT_EQ(fs_read_text_file(scope, dir / "ok.txt"), "été");
  json::Value entries = fs_read_dir(scope, dir);
  // The three entries are f.bin, bad.txt and ok.txt.
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_THROW(fs_read_dir(scope, dir / "none"), std::runtime_error);
  // Writing into a folder that does not exist is answered as a failure, not thrown.
  EXPECT_FALSE(write(tmp.path() / "missing" / "f", "x", false));
}

// A real window whose page loads in a web process, which is then ended:
// returns the window's count of web processes once the first page had loaded
// and when the end was told.
std::pair<unsigned, unsigned> count_across_an_end() {
  trevallion::testing::test_home();
  // With no display there is no window, and the pair stays {0, 0}.
  if (!trevallion::testing::ensure_display()) return {0, 0};
  AppContext context;
  context.identity = {"Web process test", "1.0.0", "com.example.webprocesstest"};
  context.names = {"webprocesstest", "__WEB_PROCESS_TEST__", "", "WEB_PROCESS_TEST_DIALOG_SCRIPT"};
  WindowConfig main;
  main.label = "main";
  context.windows.push_back(main);
  WindowShell shell(std::move(context), {}, nullptr, std::make_unique<trevallion::testing::MemoryCredentials>());

  // Seen lives on this frame, and both timeouts and both signal handlers reach it through the
  // pointer passed to them.
  struct Seen {
    WindowShell* shell;
    unsigned loaded = 0;
    unsigned ended = 0;
    int ticks = 0;
  } seen{&shell};
  // Waits for the window, then for its page.
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        WebKitWebView* view = s->shell->main_web_view();
        if (!view) return G_SOURCE_CONTINUE;
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                           auto* s = static_cast<Seen*>(data);
                           // Only the first finished load counts. Once loaded is nonzero, any
                           // later load is ignored, so the web process is ended only once.
                           if (event != WEBKIT_LOAD_FINISHED || s->loaded) return;
                           s->loaded = s->shell->page_of(view);
                           // Ending the web process is what raises "web-process-terminated" below.
                           webkit_web_view_terminate_web_process(view);
                         }),
                         s);
        // Connected after the shell's own handler, so it runs after it.
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
                           auto* s = static_cast<Seen*>(data);
                           // Because this handler runs after the shell's own, ended sees the count
                           // already moved on, which is 2 in the expected output.
                           s->ended = s->shell->page_of(view);
                         }),
                         s);
        return G_SOURCE_REMOVE;
      },
      &seen);
  // Closes the window once the end was told, or after about two minutes.
  g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        // 12000 ticks of 10 ms is the two minutes.
        if (!s->ended && ++s->ticks < 12000) return G_SOURCE_CONTINUE;
        if (GtkWindow* w = s->shell->main_window()) gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      &seen);
  // GTK takes a mutable, null-terminated argv, with argc 1 for the program name alone.
  char name[] = "window_tests";
  char* argv[] = {name, nullptr};
  shell.run(1, argv);
  return {seen.loaded, seen.ended};
}

[[noreturn]] void tell_count_across_an_end() {
  const auto [loaded, ended] = count_across_an_end();
  // The pair goes to stderr, where EXPECT_EXIT matches it. Exiting with 0 ends the child once it
  // has been told.
  std::fprintf(stderr, "web process %u, %u when it ended\n", loaded, ended);
  std::exit(0);
}

// The window counts one more web process from the moment the end is told, so
// that answers still to come for the ended page are dropped. Runs in a fresh
// process of its own, apart from what GTK keeps of the other tests.
TEST(WebProcessEnd, MovesTheWindowOnToItsNextPage) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The "threadsafe" style re-executes the test binary for the child instead of forking this
  // process. The previous style is saved and put back afterwards.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Sets ASAN_OPTIONS for the child and restores it when this scope ends, after EXPECT_EXIT
  // returns.
  const FullStacksInChildren stacks;
  // Expects 1 web process after the first load and 2 by the time the end was told.
  EXPECT_EXIT(tell_count_across_an_end(), ::testing::ExitedWithCode(0), "web process 1, 2 when it ended");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace shell
