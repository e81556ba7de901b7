#pragma once
// The page's way in: the custom scheme serves the embedded assets and takes
// command calls as POST requests to /ipc/<command>.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include "shell/command_call.h"
#include "shell/window/app_context.h"

namespace shell {

class WindowShell;
class BodyReader;

// The largest request bodies taken: the JSON arguments of a call, and the raw
// bytes of a file write. A larger body is refused as soon as its reading
// passes the limit, before it is held whole.
inline constexpr std::size_t kJsonBodyLimit = std::size_t{16} << 20;
inline constexpr std::size_t kRawBodyLimit = std::size_t{64} << 20;

void register_scheme(WindowShell& shell, WebKitWebContext* context);

// The refusal text of a call that the window or page may not make, or of a
// platform command outside the permission set; nullopt when admitted.
// `local_page` says whether the calling page is one the shell serves; the
// program's own commands come from `main_window` only.
std::optional<std::string> admission_error(const PermissionSet& permissions, std::string_view command,
                                           const CallOrigin& origin, bool local_page, std::string_view main_window);

// "*" matches any run of characters and "?" any one character; everything
// else matches itself. A text or pattern holding a NUL matches nothing.
bool glob_match(std::string_view pattern, std::string_view text);

// The reader of a streamed raw body: `stream` (taken over, released on the
// main thread) read one 64 KiB step per piece asked for. A body that fails or
// passes `limit` bytes is refused through `fail`, with `too_large` for the limit.
std::shared_ptr<BodyReader> body_reader(GInputStream* stream, std::size_t limit, std::string too_large,
                                        std::function<void(const std::string&)> fail);

struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Hands one answer for a request back to the main thread. The request is
// referenced from construction on and answered and released in a main-thread
// callback, whichever thread answers or drops the last handle; a responder
// dropped without an answer answers an error.
class Responder {
 public:
  using Finish = std::function<void(GObject* request, Answer answer)>;  // called on the main thread
  Responder(GObject* request, Finish finish);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Any thread; the first answer counts, later ones are ignored.
  static void send(const std::shared_ptr<Responder>& self, Answer answer);

 private:
  GObject* request_;  // touched on the main thread only, after construction
  Finish finish_;
  std::atomic<bool> done_{false};
};

}  // namespace shell
