#pragma once
// The record the window shell starts from: identity, the names it goes by,
// windows, permission set, embedded assets and the window icon. The program
// builds it once from compiled-in constants; the shell knows no name of its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;  // also names the per-user configuration and data folders
};

// The names by which the program shows itself to its pages and reads its
// environment. They are part of stored data (web storage is kept per origin)
// and of the page's code, so they never change between versions.
struct ShellNames {
  std::string scheme;                  // pages and calls live at "<scheme>://localhost/"
  std::string bridge_base_global;      // window.<name> tells a dev-server page where the bridge is
  std::string dev_url_variable;        // environment: load the pages from this development server
  std::string dialog_script_variable;  // environment: scripted dialog answers (automation only)
};

struct WindowConfig {
  std::string label;               // the first window is the main one
  std::string url = "index.html";  // start page inside the embedded assets
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
};

// One allowed platform command ("plugin:fs|read_file").
struct PermissionEntry {
  std::string command;
  bool local = true;
  std::vector<std::string> windows;   // window label patterns
  std::vector<std::string> webviews;  // web-view label patterns
};

// Service-wide allow and deny lists.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::vector<PermissionEntry> entries;
  Scope file_scope;    // "$HOME/**"-style patterns
  Scope opener_scope;  // address patterns with "*"

  // The entry for `command` that matches `window`, if any.
  const PermissionEntry* find(std::string_view command, std::string_view window) const;
  bool listed(std::string_view command) const;
};

// One embedded file: its key ("/index.html") and its Brotli-compressed bytes.
struct Asset {
  std::string_view key;
  const std::uint8_t* data;
  std::size_t size;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

// The shell's own texts in one language: the message shown when a page's
// web process ends a second time soon after the first. English unless given.
struct ShellTexts {
  std::string language = "en";  // a language name as the system lists them ("en", "fr", "pt_BR")
  std::string stopped_again = "The page stopped again.";  // the message
  std::string reload = "_Reload";                         // its button, with its mnemonic
  std::string crashed = "The page's web process crashed.";
  std::string exceeded_memory = "The page's web process used more memory than it may and was ended.";
  std::string ended = "The page's web process was ended.";
};

// The texts for the first of `languages` (most preferred first, as
// g_get_language_names() lists them) that one of `texts` names; else the
// first of `texts`, the program's own language. Null when there are none.
inline const ShellTexts* texts_for(const std::vector<ShellTexts>& texts, const char* const* languages) {
  for (const char* const* l = languages; l && *l; ++l)
    for (const ShellTexts& t : texts)
      if (t.language == *l) return &t;
  return texts.empty() ? nullptr : &texts.front();
}

struct PackageInfo {
  std::string name;  // the package name
  std::string version;
  std::string description;
};

struct AppContext {
  Identity identity;
  ShellNames names;
  std::vector<WindowConfig> windows;
  PermissionSet permissions;
  std::span<const Asset> assets;
  Icon icon;
  PackageInfo package;
  std::vector<ShellTexts> texts;  // one per language, the program's own language first
};

}  // namespace shell
