/*
 * Builds the page script as text, with the two origins and the global's name embedded as JSON
 * string literals so that quotes in them cannot break the script.
 */
#include "shell/window/page_script.h"

#include "json/json.h"

namespace shell {

std::string page_script(const LocalOrigins& origins, const std::string& bridge_base_global) {
  auto quoted = [](const std::string& text) { return json::to_compact(json::Value(text)); };
  std::string script = "(function () {\n";
  script += "  var own = " + quoted(origins.own()) + ", dev = " + quoted(origins.dev()) +
            ", global = " + quoted(bridge_base_global) + ";\n";
  // Pages from other origins return early and are left untouched; on the shell's own pages, alert
  // posts its message to the dialog bridge and ignores any failure.
  script += R"JS(  var here = location.protocol + '//' + location.host;
  if (here !== own && (dev === '' || here !== dev)) return;
  if (dev !== '' && here === dev && global !== '') window[global] = own;
  window.alert = function (message) {
    var base = (global !== '' && window[global]) || '';
    fetch(base + '/ipc/' + encodeURIComponent('plugin:dialog|message'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ message: message === undefined ? '' : String(message) })
    }).catch(function () {});
  };
})();
)JS";
  return script;
}

}  // namespace shell
