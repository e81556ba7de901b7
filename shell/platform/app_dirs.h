#pragma once
// The application's per-user folders, derived from its identifier.
#include <filesystem>
#include <string_view>

namespace shell {

// $XDG_CONFIG_HOME (else GLib's user configuration folder) joined with the
// identifier. Read afresh at every call. Throws std::runtime_error when no
// base folder can be found.
std::filesystem::path app_config_dir(std::string_view identifier);

// The same under $XDG_DATA_HOME (else GLib's user data folder).
std::filesystem::path app_data_dir(std::string_view identifier);

}  // namespace shell
