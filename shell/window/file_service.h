#pragma once
// The page's file service: the file operations and the scope they run in.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/exact_read.h"
#include "json/json.h"
#include "shell/app_handle.h"
#include "shell/platform/file_scope.h"
#include "shell/window/app_context.h"
#include "shell/window/service.h"

namespace shell {

// Folders the "$NAME/**" patterns stand for.
struct ScopeFolders {
  std::optional<std::filesystem::path> app_data, document, home, desktop, download, temp;
};
ScopeFolders scope_folders_from_environment(const std::filesystem::path& app_data);

// Adds every allow pattern ("$HOME/**" recursive, "$HOME/*" direct entries,
// "$HOME" the folder alone) whose folder is known to `scope`.
void add_scope_roots(FileScope& scope, const Scope& patterns, const ScopeFolders& folders);

// The path a file-service argument names: a plain absolute path, or a file:
// address. Throws std::runtime_error for other addresses.
std::filesystem::path path_argument(const std::string& text);

// A call in the two steps the service runs it in. The refusal, on the calling
// thread: a write_file whose body is not raw bytes, a missing path, a NUL, an
// address that is no file address, a path outside the scope by its letters.
// Then, on a worker, the operation, which reaches the file through the scope
// (links followed and checked, one walk) and answers through `call`; a
// write_file runs through run_write_call instead.
std::optional<std::string> file_call_refusal(const FolderScope& scope, const ServiceCall& call);
void run_file_call(const FolderScope& scope, const ServiceCall& call);

// The operations themselves, each on the entry the scope reached for `path`,
// through its descriptors only. Each throws std::runtime_error with the text
// answered to the page; a path the scope refuses throws ForbiddenPath.
struct ForbiddenPath : std::runtime_error {
  using std::runtime_error::runtime_error;
};
bool fs_exists(const FolderScope& scope, const std::filesystem::path& path);
void fs_mkdir(const FolderScope& scope, const std::filesystem::path& path, bool recursive);
json::Value fs_read_dir(const FolderScope& scope, const std::filesystem::path& path);
// A regular file only, exactly the size it had when opened; one that ends
// before fails with base::EndedEarly's text. `read` reads it (a test's may
// stand in for the system's).
std::string fs_read_file(const FolderScope& scope, const std::filesystem::path& path, base::ReadAt read = ::pread);
std::string fs_read_text_file(const FolderScope& scope, const std::filesystem::path& path);  // must be UTF-8

// A write_file: the bytes go to a temporary file beside the target as they
// come, and finish() makes them the file's content. Without `append` the file
// is replaced whole (flushed, renamed over the name, the folder flushed; a
// link as the last name is replaced, not written through); with it the bytes
// are added at its end once all have come, all or none of them. Dropped
// unfinished, or failing before the name is placed, nothing changes.
class FileWrite {
 public:
  FileWrite(const FolderScope& scope, std::filesystem::path path, bool append);
  void write(std::string_view bytes);
  void finish();

 private:
  [[noreturn]] void failed(const char* what, int err) const;
  void append();

  const FolderScope& scope_;
  std::filesystem::path path_;
  bool append_;
  std::string name_;  // the entry replaced, in the temporary file's folder
  std::optional<base::TempFile> temp_;
};

// The one way a write_file call runs, on the file service's workers: the file
// opened from the call's `path` and `options` headers, each piece of its raw
// `body` written before the next is asked for, then the write finished and the
// call answered. A body that cannot be read leaves the file as it was. `keep`
// is held until the last step, for the scope's sake.
void run_write_call(const FolderScope& scope, ServiceCall call, std::shared_ptr<BodyReader> body,
                    std::shared_ptr<const void> keep = nullptr);

}  // namespace shell
