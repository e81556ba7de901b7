// The permission set: every platform command the page may call, all from the
// window "main" and local pages only, and the service-wide scopes.
#include <initializer_list>
#include <string>

#include "config/compiled_context.h"

namespace trevallion::config {

namespace {

// One command prefix and its operation names; each prefix and name pair becomes one permission
// entry.
struct Area {
  const char* prefix;
  std::initializer_list<const char*> operations;
};

// The table permission_set walks in order. Repeated names, like dialog's open and save, are kept
// and each yields its own entry.
const Area kAreas[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
    // open and save are granted twice: by the service's default set and by name.
    {"dialog", {"ask", "confirm", "message", "open", "save", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "write", "write_file", "scope-app-index", "scope-app-recursive"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
};

}  // namespace

// Builds one entry per prefix and operation pair, in table order, so area "dialog" with "ask"
// gives "plugin:dialog|ask". The lists hold 7, 7, 4, 12, 5, 22, 2, 8, 1, 14, 11, 4 and 26 names,
// so the set ends with 123 entries.
shell::PermissionSet permission_set() {
  shell::PermissionSet set;
  for (const Area& area : kAreas)
    for (const char* op : area.operations)
      set.entries.push_back({std::string("plugin:") + area.prefix + "|" + op, true, {"main"}, {}});
  set.file_scope.allow = {"$APPDATA/**", "$DOCUMENT/**", "$HOME/**", "$DESKTOP/**", "$DOWNLOAD/**", "$TEMP/**"};
  // Only the mailto and tel schemes and plain http and https addresses are listed for opening; any
  // other scheme matches none of these.
  set.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return set;
}

}  // namespace trevallion::config
