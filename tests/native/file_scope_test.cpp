// Folder grants of the file service, and the per-user folders.
#include "shell/services/file_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_app.h"
#include "shell/services/app_dirs.h"

namespace trevallion {
namespace {

TEST(FolderScope, GrantsCoverTheFolderAndWhatLiesBelowIt) {
  shell::FolderScope scope;
  scope.grant("/home/u/photos", true);
  scope.grant("/home/u/photos/", true);  // again: changes nothing
  scope.add_root("/srv/flat/", false);
  const std::pair<const char*, bool> cases[] = {
      {"/home/u/photos", true},
      {"/home/u/photos/", true},
      {"/home/u/photos/a/b/c.jpg", true},
      {"/home/u/photos/./a/../b.jpg", true},
      {"/home/u/photos/../secret", false},
      {"/home/u/../../etc/passwd", false},
      {"/home/u/photos/../../u/photos/x", true},
      {"/home/u/photosx/a", false},
      {"/home/u", false},
      {"home/u/photos/a", false},
      {"", false},
      {"/srv/flat", true},
      {"/srv/flat/one.png", true},
      {"/srv/flat/sub/two.png", false},
      {"/srv/flat/sub/../one.png", true},
      {"/../srv/flat/x", true},
  };
  for (const auto& [path, allowed] : cases) EXPECT_EQ(scope.allows(path), allowed) << path;
}

TEST(FolderScope, RefusesFoldersThatAreNotAbsolute) {
  shell::FolderScope scope;
  EXPECT_THROW(scope.grant("photos", true), std::runtime_error);
  EXPECT_THROW(scope.grant("", true), std::runtime_error);
  EXPECT_FALSE(scope.allows("photos/a"));
  scope.grant("/", true);
  EXPECT_TRUE(scope.allows("/etc/passwd"));
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppDirs, FoldersFollowTheXdgVariablesAtEveryCall) {
  testing::TempDir dir;
  {
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "c").string());
    ScopedEnv data("XDG_DATA_HOME", (dir.path() / "d").string());
    EXPECT_EQ(shell::app_config_dir("com.ketterby.trevallion"), dir.path() / "c" / "com.ketterby.trevallion");
    EXPECT_EQ(shell::app_data_dir("com.ketterby.trevallion"), dir.path() / "d" / "com.ketterby.trevallion");
  }
  // A relative value is not a base folder.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
  const auto fallback = shell::app_config_dir("com.ketterby.trevallion");
  EXPECT_TRUE(fallback.is_absolute());
  EXPECT_EQ(fallback.filename(), "com.ketterby.trevallion");
  EXPECT_THROW(shell::app_config_dir(""), std::runtime_error);
}

}  // namespace
}  // namespace trevallion
