#pragma once
// Whole-file rewrites that readers never see in part.
#include <filesystem>
#include <string_view>

namespace trevallion::shell {

// Replaces `file` with `bytes`: they go to a new temporary file in the same
// folder (created with `mode`, less the file-creation mask), which is flushed
// to disk and moved over `file`. Readers see the old or the new content, and
// a failure keeps the old one and removes the temporary file. The folder is
// not created. Throws std::system_error with the error of the failing call.
void replace_file(const std::filesystem::path& file, std::string_view bytes, unsigned mode = 0666);

}  // namespace trevallion::shell
