#pragma once
// Serving the embedded assets: path lookup, decompression, content types.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/window/app_context.h"

namespace shell {

struct ServedAsset {
  std::string key;           // the table key that answered
  std::string content_type;  // "text/html", "text/javascript", ...
  std::string bytes;         // decompressed
};

// Finds the asset for a request path: percent-decoded, trailing "/" dropped
// (empty means the start page), then as is, + ".html", + "/index.html", and
// last "/index.html" itself. nullopt only when the table has no start page.
const Asset* find_asset(std::span<const Asset> table, std::string_view request_path);

std::optional<ServedAsset> serve_asset(std::span<const Asset> table, std::string_view request_path);

// Brotli decompression; throws std::runtime_error on corrupt input.
std::string brotli_decompress(const std::uint8_t* data, std::size_t size);

std::string content_type_for(std::string_view key);

// "%20" and friends, "%00" included; a text with an invalid escape is kept
// as it is.
std::string percent_decode(std::string_view text);

}  // namespace shell
