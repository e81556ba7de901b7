#pragma once
// Naming of the watermark copy and the text forms of its path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace trevallion::settings {

// The text after the last dot of the final name of `path`; nullopt when the
// name has no dot, or only a leading one, or there is no final name ("..", "/").
std::optional<std::string> final_extension(std::string_view path);

// "watermark.{ext}", "png" standing in for no extension.
std::string watermark_file_name(std::string_view source_path);

// Equal component by component: repeated separators, a trailing separator and
// "." parts (other than a leading one) do not count.
bool same_components(std::string_view a, std::string_view b);

// `bytes` in double quotes, with \" \\ \n \r \t \0 escaped, other control
// characters as \u{..} and bytes that are not UTF-8 as \xNN.
std::string quoted(std::string_view bytes);

}  // namespace trevallion::settings
