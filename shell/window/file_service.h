#pragma once
// The page's file service: the file operations and the scope they run in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "shell/app_handle.h"
#include "shell/services/file_scope.h"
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
// thread: a missing path, a NUL, an address that is no file address, a path
// outside the scope by its letters. Then, on a worker, the operation, which
// first checks the file the system opens (links followed) and answers through
// `call`.
std::optional<std::string> file_call_refusal(const FolderScope& scope, const ServiceCall& call);
void run_file_call(const FileScope& scope, const ServiceCall& call);

// The operations themselves, without the scope check. Each throws
// std::runtime_error with the text answered to the page.
bool fs_exists(const std::filesystem::path& path);
void fs_mkdir(const std::filesystem::path& path, bool recursive);
json::Value fs_read_dir(const std::filesystem::path& path);
std::string fs_read_text_file(const std::filesystem::path& path);  // must be UTF-8
// Without `append` the file is replaced whole (temporary file, flush, rename):
// a failure or a crash leaves the old content, never a part of the new.
void fs_write_file(const std::filesystem::path& path, std::string_view bytes, bool append);

}  // namespace shell
