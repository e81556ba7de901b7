/*
 * Answers page requests from the compiled-in asset table: a request path is percent-decoded and
 * matched against the table keys, and the matching entry is Brotli-decompressed and labelled with
 * a content type taken from its key's suffix. serve_asset chains these steps; find_asset,
 * percent_decode, brotli_decompress and content_type_for can also be called on their own. The
 * table is only read, never changed.
 */
#include "shell/window/assets.h"

#include <stdexcept>

#include <brotli/decode.h>
#include <glib.h>

namespace shell {

namespace {

// Linear scan comparing whole keys; with duplicate keys the first entry in table order wins.
const Asset* exact(std::span<const Asset> table, std::string_view key) {
  for (const auto& a : table)
    if (a.key == key) return &a;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  // The bytes variant: a "%00" stays a NUL for the caller to refuse.
  g_autoptr(GBytes) bytes = g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), nullptr, nullptr);
  if (!bytes) return std::string(text);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data ? data : "", size);
}

const Asset* find_asset(std::span<const Asset> table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // A path of only slashes, such as "///", ends up empty here and gets the start page.
  if (path.empty()) return exact(table, "/index.html");
  if (path.front() != '/') path.insert(path.begin(), '/');
  // Candidates in order; "/docs/" becomes "/docs" and tries "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html", so any unknown path falls back to the start page.
  for (const std::string& key : {path, path + ".html", path + "/index.html", std::string("/index.html")})
    if (const Asset* a = exact(table, key)) return a;
  return nullptr;
}

std::string brotli_decompress(const std::uint8_t* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) throw std::runtime_error("brotli: out of memory");
  std::string out;
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  // Starting from NEEDS_MORE_OUTPUT makes the loop run at least once, even for empty input.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    // Each pass fills at most one 64 KiB buffer; the loop repeats while the decoder still has
    // output to give.
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends the loop with NEEDS_MORE_INPUT and is refused here, after the decoder
  // state has already been freed.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) throw std::runtime_error("brotli: corrupt asset");
  return out;
}

std::string content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},  {".ico", "image/x-icon"},      {".json", "application/json"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  // The first matching suffix wins, and matching is case-sensitive: "logo.PNG" gets
  // application/octet-stream.
  for (const auto& [ext, type] : kTypes)
    if (ends_with(key, ext)) return std::string(type);
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::span<const Asset> table, std::string_view request_path) {
  const Asset* a = find_asset(table, request_path);
  if (!a) return std::nullopt;
  // The asset is decompressed afresh on every request, and a decoding exception passes on to the
  // caller.
  return ServedAsset{std::string(a->key), content_type_for(a->key), brotli_decompress(a->data, a->size)};
}

}  // namespace shell
