#pragma once
// One read to the end, for files of the program's own (the settings store,
// its configuration): whatever their size said when opened. A file chosen
// from outside is read by base/exact_read.h instead, at the size it had.
#include <filesystem>
#include <optional>
#include <string>

namespace base {

// The whole content of a file, read to its end whatever its size said (it may
// change meanwhile). Throws std::runtime_error ("failed to open file <path>:
// <reason>", "failed to read file <path>: <reason>") when it cannot.
std::string read_whole_file(const std::filesystem::path& path);

// The whole content from an open descriptor, read from where it stands to its
// end; `path` names it in the error. Throws std::runtime_error ("failed to read
// file <path>: <reason>").
std::string read_whole_fd(int fd, const std::filesystem::path& path);

// The same into `bytes`, without throwing: 0, or the errno of the read that
// failed (`bytes` then holds what came before it).
int read_fd_to_end(int fd, std::string& bytes);

// The same, or none when the file cannot be opened or read.
std::optional<std::string> read_whole_file_if_any(const std::filesystem::path& path);

}  // namespace base
