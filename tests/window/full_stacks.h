#pragma once
// For a test whose child process builds a web view: under the sanitizers the
// child records allocation stacks with the full unwinder, since JavaScriptCore
// keeps no frame pointers and the fast one stops inside it. The leak
// suppressions name our frames above it (tests/lsan.supp).
#include <cstdlib>
#include <optional>
#include <string>

namespace shell {

class FullStacksInChildren {
 public:
  FullStacksInChildren() {
    if (const char* old = std::getenv("ASAN_OPTIONS")) saved_ = old;
    std::string options = saved_.value_or("");
    if (!options.empty()) options += ':';
    ::setenv("ASAN_OPTIONS", (options + "fast_unwind_on_malloc=0").c_str(), 1);
  }
  ~FullStacksInChildren() {
    if (saved_)
      ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
    else
      ::unsetenv("ASAN_OPTIONS");
  }
  FullStacksInChildren(const FullStacksInChildren&) = delete;
  FullStacksInChildren& operator=(const FullStacksInChildren&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace shell
