// The file service's containment: hostile paths through the check and the
// operation as the bridge runs them, over a tree with links in and out.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <glib.h>

#include "base/read_file.h"
#include "fake_app.h"
#include "shell/platform/file_scope.h"
#include "shell/window/assets.h"
#include "shell/window/file_service.h"
#include "write_calls.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

std::string slurp(const fs::path& file) { return base::read_whole_file_if_any(file).value_or(""); }

std::string encoded(const std::string& text) {
  g_autofree gchar* e = g_uri_escape_string(text.c_str(), nullptr, false);
  return e;
}

// root/                  a recursive root
//   in.txt, sub/deep.txt
//   inner -> sub         a link that stays inside
//   out -> ../outside    links out: a folder, a file, a file not made yet
//   out-file -> ../outside/secret.txt
//   dangling -> ../outside/new.txt
//   loop-a <-> loop-b
//   dangling-in -> not-yet.txt  a link to a file not made yet, inside
//   abs-in -> <root>/sub, abs-out -> <outside>  absolute links
//   pics-link -> ../pics a folder granted by its link
// linked-root -> pics2   a root that is itself a link
// outside/secret.txt, outside/to-root -> ../root, outside/to-in -> ../root/in.txt
class Containment : public ::testing::Test {
 protected:
  Containment() {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fs::create_directories(base / "pics");
    fs::create_directories(base / "pics2");
    write(root / "in.txt", "in");
    write(root / "sub" / "deep.txt", "deep");
    write(outside / "secret.txt", "secret");
    write(base / "pics" / "a.jpg", "a");
    write(base / "pics2" / "b.jpg", "b");
    fs::create_directory_symlink("sub", root / "inner");
    fs::create_directory_symlink("../outside", root / "out");
    fs::create_symlink("../outside/secret.txt", root / "out-file");
    fs::create_symlink("../outside/new.txt", root / "dangling");
    fs::create_symlink("loop-b", root / "loop-a");
    fs::create_symlink("loop-a", root / "loop-b");
    fs::create_directory_symlink("../pics", root / "pics-link");
    fs::create_directory_symlink("pics2", base / "linked-root");
    fs::create_directory_symlink("../root", outside / "to-root");
    fs::create_symlink("../root/in.txt", outside / "to-in");
    fs::create_symlink("not-yet.txt", root / "dangling-in");
    fs::create_directory_symlink(root / "sub", root / "abs-in");
    fs::create_directory_symlink(outside, root / "abs-out");
    scope.add_root(root, true);
    scope.add_root(base / "linked-root", true);
    scope.grant(root / "pics-link", false);
  }

  struct Outcome {
    bool ok;
    std::string text;  // refusal or error text, or the answer (JSON, or the bytes read)
  };

  // A write sends `bytes` as its raw body, the path in its header.
  Outcome call(const std::string& op, const std::string& path, bool header = false, const std::string& bytes = "") {
    if (op == "write_file") {
      const write_calls::Answer a = write_calls::run_write(scope, write_calls::write_call(path), bytes);
      return {a.ok, a.text};
    }
    ServiceCall c;
    c.name = "plugin:fs|" + op;
    c.operation = op;
    if (header)
      c.headers["path"] = path;
    else
      c.arguments["path"] = path;
    Outcome out{false, ""};
    c.respond = [&](bool ok, std::string type, std::string body) {
      out.ok = ok;
      out.text = ok || type != "application/json" ? body : json::parse(body).get<std::string>();
    };
    if (auto refused = file_call_refusal(scope, c)) return {false, *refused};
    run_file_call(scope, c);
    return out;
  }

  trevallion::testing::TempDir tmp;
  const fs::path base = tmp.path();
  const fs::path root = base / "root";
  const fs::path outside = base / "outside";
  FolderScope scope;
};

TEST_F(Containment, RefusesOrContainsEveryHostilePath) {
  const std::string r = root.string(), o = outside.string(), b = base.string();
  struct Case {
    std::string op;
    std::string path;
    bool header;
    std::string want;  // "forbidden", "ok:<answer>" or "error"
  } cases[] = {
      // a NUL cuts the path short for the system: refused before anything
      {"read_file", r + "/..\0"s, false, "forbidden"},
      {"exists", r + "/..\0x"s, false, "forbidden"},
      {"read_dir", r + "/..\0"s, false, "forbidden"},
      {"read_text_file", r + "/in.txt\0.jpg"s, false, "forbidden"},
      {"mkdir", r + "/..\0made"s, false, "forbidden"},
      {"write_file", encoded(r + "/..\0x"s), true, "forbidden"},
      {"write_file", r + "/x%00y", true, "forbidden"},
      // ".." forms
      {"read_file", r + "/../outside/secret.txt", false, "forbidden"},
      {"exists", r + "/sub/../../outside/secret.txt", false, "forbidden"},
      {"read_file", r + "/sub/../in.txt", false, "ok:in"},
      {"read_file", "file://" + r + "/%2E%2E/outside/secret.txt", false, "forbidden"},
      {"write_file", encoded(r + "/../outside/w.txt"), true, "forbidden"},
      {"write_file", r + "%2F..%2F..%2Foutside%2Fw.txt", true, "forbidden"},
      {"write_file", r + "/%252E%252E/w.txt", true, "error"},  // one decoding: a folder "%2E%2E" that is not there
      // links out of the scope, also as the last name
      {"read_file", r + "/out/secret.txt", false, "forbidden"},
      {"exists", r + "/out/secret.txt", false, "forbidden"},
      {"read_dir", r + "/out", false, "forbidden"},
      {"mkdir", r + "/out/made", false, "forbidden"},
      {"read_file", r + "/out-file", false, "forbidden"},
      {"write_file", encoded(r + "/out-file"), true, "forbidden"},
      {"write_file", encoded(r + "/dangling"), true, "forbidden"},
      {"read_file", r + "/out/../root/in.txt", false, "ok:in"},  // the system goes out and back in
      // absolute targets are walked from "/", not from the link's folder
      {"read_file", r + "/abs-in/deep.txt", false, "ok:deep"},
      {"read_file", r + "/abs-out/secret.txt", false, "forbidden"},
      {"exists", r + "/abs-out/secret.txt", false, "forbidden"},
      {"write_file", encoded(r + "/abs-out/w.txt"), true, "forbidden"},
      {"read_file", r + "/loop-a", false, "forbidden"},
      // a link outside that leads back in: read through, never replaced by a write
      {"read_file", r + "/out/to-in", false, "ok:in"},
      {"write_file", encoded(r + "/out/to-in"), true, "forbidden"},
      // a link inside to a file not made yet is an entry of its own
      {"exists", r + "/dangling-in", false, "ok:true"},
      {"mkdir", r + "/dangling-in", false, "error"},
      // links in
      {"read_file", r + "/inner/deep.txt", false, "ok:deep"},
      {"read_file", o + "/to-root/in.txt", false, "forbidden"},
      // folders reached through a link that is itself the root or the grant
      {"read_file", r + "/pics-link/a.jpg", false, "ok:a"},
      {"read_file", b + "/linked-root/b.jpg", false, "ok:b"},
      {"read_file", b + "/pics2/b.jpg", false, "forbidden"},  // the target by its own name is not granted
      {"read_file", b + "/pics/a.jpg", false, "forbidden"},
      // names that are not UTF-8, and an escape that is not one
      {"write_file", r + "/caf%FF.txt", true, "ok:null"},
      {"read_file", r + "/caf\xFF.txt", false, "ok:w"},
      {"write_file", r + "/a%zz.txt", true, "ok:null"},
      {"read_file", r + "/a%zz.txt", false, "ok:w"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.header ? std::string(percent_decode(c.path)) : c.path;
    const Outcome got = call(c.op, c.path, c.header, "w");
    if (c.want == "forbidden") {
      EXPECT_FALSE(got.ok) << c.op << " " << c.path;
      EXPECT_EQ(got.text, forbidden_path(shown)) << c.op << " " << c.path;
    } else if (c.want == "error") {
      EXPECT_FALSE(got.ok) << c.op << " " << c.path;
      EXPECT_FALSE(got.text.starts_with("forbidden path")) << got.text;
    } else {
      EXPECT_TRUE(got.ok) << c.op << " " << c.path << ": " << got.text;
      EXPECT_EQ("ok:" + got.text, c.want) << c.op << " " << c.path;
    }
  }
  // nothing was made or changed outside, and the NUL shows as "\0"
  EXPECT_EQ(slurp(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(outside / "w.txt"));
  EXPECT_FALSE(fs::exists(base / "made"));
  EXPECT_TRUE(fs::is_symlink(outside / "to-in"));
  EXPECT_FALSE(fs::exists(root / "not-yet.txt"));
  EXPECT_EQ(forbidden_path("/a/..\0x"s), "forbidden path: /a/..\\0x");
}

// The bytes of a write come only as the raw body: a call with JSON arguments
// is refused by the check, whatever they hold, and the file keeps its bytes.
TEST_F(Containment, AWriteWithAJsonBodyIsRefusedAndTheFileKeepsItsBytes) {
  const std::string target = (root / "in.txt").string();
  struct Case {
    std::string what;
    std::string content_type;  // "" for none
    std::string arguments;     // JSON; "path" is added
    bool path_header;
  } cases[] = {
      {"the bytes as a list in the arguments", "", R"({"contents": [1, 2, 3]})", false},
      {"the bytes as a text, the path in its header", "application/json", R"({"data": "xyz"})", true},
      {"an empty JSON body and the headers of a write", "application/json", "{}", true},
      {"a body of another type", "text/plain", "{}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceCall call;
    call.name = "plugin:fs|write_file";
    call.operation = "write_file";
    call.arguments = json::parse(c.arguments);
    call.arguments["path"] = target;
    if (c.path_header) call.headers["path"] = encoded(target);
    if (!c.content_type.empty()) call.headers["content-type"] = c.content_type;
    const auto refused = file_call_refusal(scope, call);
    EXPECT_EQ(refused.value_or("<admitted>"), "write_file takes the file's bytes as the request body");
    // Run anyway, as if the check had let it through: it still writes nothing.
    Outcome out{true, ""};
    call.respond = [&](bool ok, std::string, std::string body) { out = {ok, body}; };
    run_file_call(scope, call);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(slurp(root / "in.txt"), "in");
  }
}

TEST_F(Containment, WalksLinksAsTheSystemDoes) {
  // A scope over the whole tree shows where each walk ends: the folder held,
  // the name in it, and whether it is there.
  FolderScope all;
  all.add_root(base, true);
  const auto identity = [](const struct stat& st) { return std::pair(st.st_dev, st.st_ino); };
  struct Case {
    fs::path path;
    fs::path folder;
    std::string name;
    bool exists;
  } cases[] = {
      {root / "out" / "secret.txt", outside, "secret.txt", true},
      {root / "dangling", outside, "new.txt", false},
      {root / "out" / ".." / "root" / "in.txt", root, "in.txt", true},  // ".." from where the link led
      {root / "abs-in" / "deep.txt", root / "sub", "deep.txt", true},
      {root / "abs-out", base, "outside", true},
      {root / "inner" / ".." / "in.txt", root, "in.txt", true},
      {base / "linked-root" / "b.jpg", base / "pics2", "b.jpg", true},
  };
  for (const auto& c : cases) {
    const auto entry = all.open(c.path, {});
    ASSERT_TRUE(entry) << c.path;
    struct stat held {
    }, want{};
    ASSERT_EQ(::fstat(entry->folder.get(), &held), 0);
    ASSERT_EQ(::stat(c.folder.c_str(), &want), 0);
    EXPECT_EQ(identity(held), identity(want)) << c.path;
    EXPECT_EQ(entry->name, c.name) << c.path;
    EXPECT_EQ(entry->exists, c.exists) << c.path;
  }
  EXPECT_EQ(all.open(root / "loop-a" / "x", {}), std::nullopt);
  EXPECT_EQ(all.open("relative", {}), std::nullopt);
  EXPECT_EQ(all.open(root.string() + "/\0"s, {}), std::nullopt);
  const auto gone = all.open(root / "none" / ".." / "in.txt", {});  // the system stops at the missing name
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error, ENOENT);
  // the lexical check alone, as the bridge makes it before the operation runs
  EXPECT_TRUE(scope.allows_lexically(root / "out" / "secret.txt"));
  EXPECT_FALSE(scope.allows(root / "out" / "secret.txt"));
  EXPECT_THROW(scope.grant(root.string() + "/\0x"s, true), std::runtime_error);
}

// A root or grant is known by the folder it was when granted; one not there
// yet stands for the names it will have, and is taken once it is made.
TEST_F(Containment, FoldersNotThereYetAndFoldersReplaced) {
  FolderScope later;
  later.add_root(base / "later" / "pics", false);
  EXPECT_TRUE(later.allows(base / "later" / "pics"));
  EXPECT_TRUE(later.allows(base / "later" / "pics" / "a.jpg"));
  EXPECT_FALSE(later.allows(base / "later" / "pics" / "x" / "a.jpg"));
  // made by the walk itself, folder after folder
  FolderScope::Open make;
  make.make_folders = true;
  ASSERT_TRUE(later.open(base / "later" / "pics", make));
  EXPECT_TRUE(fs::is_directory(base / "later" / "pics"));
  EXPECT_TRUE(later.allows(base / "later" / "pics" / "a.jpg"));
  EXPECT_FALSE(later.allows(base / "later" / "pics" / "x" / "a.jpg"));
  // removed and made again by its name: the new folder is the grant
  fs::remove(base / "later" / "pics");
  fs::create_directory(base / "later" / "pics");
  write(base / "later" / "pics" / "a.jpg", "a");
  EXPECT_TRUE(later.allows(base / "later" / "pics" / "a.jpg"));
  // a file chosen in a dialog is granted as itself
  FolderScope file;
  file.grant(root / "in.txt", false);
  file.grant(root / "new.txt", false);
  EXPECT_TRUE(file.allows(root / "in.txt"));
  EXPECT_TRUE(file.allows(root / "new.txt"));
  EXPECT_FALSE(file.allows(root / "sub" / "deep.txt"));
}

}  // namespace
}  // namespace shell
