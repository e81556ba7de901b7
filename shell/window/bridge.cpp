#include "shell/window/bridge.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include <libsoup/soup.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "shell/window/assets.h"
#include "shell/window/service.h"
#include "shell/window/window_shell.h"

namespace shell {

Responder::Responder(GObject* request, Finish finish)
    : request_(G_OBJECT(g_object_ref(request))), finish_(std::move(finish)) {}

Responder::~Responder() {
  if (done_ || !request_) return;
  // Dropped unanswered: the page must not wait for ever.
  on_main_thread([request = request_, finish = finish_] {
    finish(request, Answer{400, "application/json", json::to_compact(json::Value("the call ended without an answer"))});
    g_object_unref(request);
  });
}

void Responder::send(const std::shared_ptr<Responder>& self, Answer answer) {
  if (self->done_.exchange(true)) return;
  on_main_thread([self, answer = std::move(answer)]() mutable {
    assert_main_thread();
    GObject* request = std::exchange(self->request_, nullptr);
    self->finish_(request, std::move(answer));
    g_object_unref(request);
  });
}

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";

void add_cors(SoupMessageHeaders* headers) {
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "*");
}

void finish(WebKitURISchemeRequest* request, Answer answer, bool cors) {
  assert_main_thread();
  const gsize size = answer.body.size();
  auto* owned = new std::string(std::move(answer.body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const char* reason = answer.status == 200   ? "OK"
                       : answer.status == 204 ? "No Content"
                       : answer.status == 404 ? "Not Found"
                                              : "Bad Request";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (cors) add_cors(headers);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!answer.content_type.empty()) soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_call(GObject* request, Answer answer) {
  finish(WEBKIT_URI_SCHEME_REQUEST(request), std::move(answer), true);
}

std::string json_error(const std::string& text) { return json::to_compact(json::Value(text)); }

// Bodies are parsed here, so that a large one holds up no other call.
asio::thread_pool& parse_pool() {
  static auto* pool = new asio::thread_pool(2);  // never joined: a parse left running at exit is abandoned
  return *pool;
}

// One command call between its arrival and its dispatch.
struct IpcCall {
  WindowShell* shell;
  std::shared_ptr<Responder> responder;
  std::string name;
  std::map<std::string, std::string> headers;
  CallOrigin origin;
  bool raw = false;  // a byte call: the body is raw bytes for a service that streams them
  std::size_t limit = kJsonBodyLimit;
  std::string body;  // read in place: the bytes land here and are never copied on
  GInputStream* stream = nullptr;
  std::size_t asked = 0;  // bytes asked of the read in flight, at the end of `body`

  void respond(bool ok, std::string type, std::string text) const {
    Responder::send(responder, Answer{ok ? 200 : 400, std::move(type), std::move(text)});
  }
  void fail(const std::string& text) const { respond(false, "application/json", json_error(text)); }
  std::string too_large() const {
    return "the request body of " + name + " is larger than the limit of " + std::to_string(limit >> 20) + " MiB";
  }
};

constexpr std::size_t kReadStep = 65536;

// The platform call an IpcCall makes, answered through its responder.
ServiceCall service_call(IpcCall& ipc) {
  ServiceCall call;
  call.name = ipc.name;
  std::tie(call.service, call.operation) = split_service_name(ipc.name);
  call.headers = ipc.headers;
  call.origin = ipc.origin;
  call.respond = [responder = ipc.responder](bool ok, std::string type, std::string body) {
    Responder::send(responder, Answer{ok ? 200 : 400, std::move(type), std::move(body)});
  };
  return call;
}

// Main thread: hands the call to its receiver.
void dispatch(std::unique_ptr<IpcCall> ipc, json::Value arguments, json::Document command_arguments = {}) {
  assert_main_thread();
  WindowShell& shell = *ipc->shell;
  auto responder = ipc->responder;
  auto respond = [responder](bool ok, std::string type, std::string body) {
    Responder::send(responder, Answer{ok ? 200 : 400, std::move(type), std::move(body)});
  };

  if (!ipc->name.starts_with("plugin:")) {
    CommandCall call;
    call.name = ipc->name;
    call.arguments = std::move(command_arguments);
    call.origin = ipc->origin;
    call.reply = [respond](bool ok, std::string json_text) { respond(ok, "application/json", std::move(json_text)); };
    if (!shell.handle_command(call)) ipc->fail("Command " + ipc->name + " not found");
    return;
  }

  ServiceCall call = service_call(*ipc);
  call.arguments = std::move(arguments);
  Service* target = shell.service(call.service);
  if (!target) target = &shell.core();
  if (auto refused = target->check(shell, call)) return ipc->fail(*refused);
  try {
    target->handle(shell, std::move(call));
  } catch (const std::exception& e) {
    ipc->fail(e.what());
  }
}

// Main thread, the JSON body read whole: a platform call's is parsed on the
// pool and comes back here.
void body_read(std::unique_ptr<IpcCall> ipc) {
  assert_main_thread();
  if (ipc->body.empty()) return dispatch(std::move(ipc), json::Value::object());
  // A command reads its own body on its worker, key by key, so that a fault in
  // a key it does not take cannot fail it.
  if (!ipc->name.starts_with("plugin:")) {
    json::Document arguments = json::Document::from_text(std::move(ipc->body));
    return dispatch(std::move(ipc), json::Value::object(), std::move(arguments));
  }
  asio::post(parse_pool(), [ipc = ipc.release()]() mutable {
    std::unique_ptr<IpcCall> owned(ipc);
    json::Value arguments;
    try {
      arguments = json::parse(owned->body);
    } catch (const std::exception& e) {
      return owned->fail("invalid args for command " + owned->name + ": " + e.what());
    }
    owned->body.clear();
    owned->body.shrink_to_fit();
    on_main_thread([ipc = owned.release(), arguments = std::move(arguments)]() mutable {
      dispatch(std::unique_ptr<IpcCall>(ipc), std::move(arguments));
    });
  });
}

void read_more(IpcCall* ipc);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  assert_main_thread();
  auto* ipc = static_cast<IpcCall*>(data);
  g_autoptr(GError) error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
  ipc->body.resize(ipc->body.size() - ipc->asked + got);
  if (n > 0 && ipc->body.size() <= ipc->limit) return read_more(ipc);
  std::unique_ptr<IpcCall> owned(ipc);
  g_object_unref(std::exchange(owned->stream, nullptr));
  if (n < 0) return owned->fail(std::string("failed to read the request body: ") + error->message);
  if (n > 0) return owned->fail(owned->too_large());
  body_read(std::move(owned));
}

// Reads the next bytes straight behind the body; one byte past the limit
// shows a body that is too large.
void read_more(IpcCall* ipc) {
  std::string& body = ipc->body;
  const std::size_t room = ipc->limit + 1 - body.size();
  if (body.capacity() - body.size() < std::min(room, kReadStep))
    body.reserve(std::min(ipc->limit + 1, std::max(body.size() + kReadStep, body.capacity() * 2)));
  ipc->asked = std::min({room, body.capacity() - body.size(), kReadStep});
  body.resize(body.size() + ipc->asked);
  g_input_stream_read_async(ipc->stream, body.data() + body.size() - ipc->asked, ipc->asked, G_PRIORITY_DEFAULT,
                            nullptr, on_read, ipc);
}

// The raw body of a streaming call, read for its service one step at a time
// into one buffer; the stream is WebKit's, read and released on the main thread.
class StreamedBody final : public BodyReader, public std::enable_shared_from_this<StreamedBody> {
 public:
  StreamedBody(GInputStream* stream, std::size_t limit, std::string too_large,
               std::function<void(const std::string&)> fail)
      : stream_(stream), limit_(limit), too_large_(std::move(too_large)), fail_(std::move(fail)) {}
  ~StreamedBody() override {
    if (GInputStream* stream = std::exchange(stream_, nullptr)) on_main_thread([stream] { g_object_unref(stream); });
  }

  void next(Got got) override {
    got_ = std::move(got);
    on_main_thread([self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    assert_main_thread();
    if (!stream_) return deliver({}, nullptr);
    auto* held = new std::shared_ptr<StreamedBody>(shared_from_this());
    g_input_stream_read_async(stream_, step_, kReadStep, G_PRIORITY_DEFAULT, nullptr, on_read, held);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    assert_main_thread();
    std::shared_ptr<StreamedBody> self(std::move(*static_cast<std::shared_ptr<StreamedBody>*>(data)));
    delete static_cast<std::shared_ptr<StreamedBody>*>(data);
    g_autoptr(GError) error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    std::string failure;
    if (n < 0)
      failure = std::string("failed to read the request body: ") + error->message;
    else if ((self->received_ += static_cast<std::size_t>(n)) > self->limit_)
      failure = self->too_large_;
    if (n <= 0 || !failure.empty()) g_object_unref(std::exchange(self->stream_, nullptr));
    if (!failure.empty()) {
      self->fail_(failure);
      return self->deliver({}, &failure);
    }
    self->deliver({self->step_, static_cast<std::size_t>(n)}, nullptr);
  }

  // The receiver is let go before it runs: it may ask for the next piece.
  void deliver(std::string_view piece, const std::string* error) { std::exchange(got_, nullptr)(piece, error); }

  GInputStream* stream_;  // owned; null once the body has ended
  std::size_t limit_;
  std::string too_large_;
  std::function<void(const std::string&)> fail_;
  Got got_;
  std::size_t received_ = 0;
  char step_[kReadStep];
};

}  // namespace

std::shared_ptr<BodyReader> body_reader(GInputStream* stream, std::size_t limit, std::string too_large,
                                        std::function<void(const std::string&)> fail) {
  return std::make_shared<StreamedBody>(stream, limit, std::move(too_large), std::move(fail));
}

namespace {

// Main thread: a call whose service takes its raw body as it comes, checked
// like any other before a byte is read.
void stream_call(std::unique_ptr<IpcCall> ipc, Service& target, ServiceCall call) {
  assert_main_thread();
  WindowShell& shell = *ipc->shell;
  const auto fail = [responder = ipc->responder](const std::string& text) {
    Responder::send(responder, Answer{400, "application/json", json_error(text)});
  };
  auto body = body_reader(std::exchange(ipc->stream, nullptr), ipc->limit, ipc->too_large(), fail);
  if (auto refused = target.check(shell, call)) return fail(*refused);
  try {
    target.handle_stream(shell, std::move(call), std::move(body));
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void handle_ipc(WindowShell& shell, WebKitURISchemeRequest* request, std::string_view encoded_name) {
  auto ipc = std::make_unique<IpcCall>();
  ipc->shell = &shell;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // An answer for a page whose web process has ended meanwhile is dropped.
  ipc->responder = std::make_shared<Responder>(
      G_OBJECT(request), [shell = &shell, view, page = shell.page_of(view)](GObject* request, Answer answer) {
        if (shell->page_of(view) == page) finish_call(request, std::move(answer));
      });
  ipc->name = percent_decode(encoded_name);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string key(name);
      for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
      ipc->headers[key] = value;
    }
  }

  // Admission comes first: a refused call's body is never read.
  ipc->origin.window = view ? shell.label_of(view) : "";
  ipc->origin.webview = ipc->origin.window;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  ipc->origin.url = page ? page : "";
  // A frame or page of another origin inside our window names itself in Origin.
  bool local = shell.origins().is_local_page(ipc->origin.url);
  if (auto it = ipc->headers.find("origin"); it != ipc->headers.end() && !shell.origins().is_local_origin(it->second))
    local = false;
  if (auto refused = admission_error(shell.context().permissions, ipc->name, ipc->origin, local, shell.main_label()))
    return ipc->fail(*refused);

  ipc->raw = raw_body(ipc->headers);
  ipc->limit = ipc->raw ? kRawBodyLimit : kJsonBodyLimit;
  // A declared length past the limit is refused before a byte is read; one
  // within it is the room the body is read into.
  if (auto it = ipc->headers.find("content-length"); it != ipc->headers.end()) {
    std::size_t declared = 0;
    const std::string& v = it->second;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), declared);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && declared > ipc->limit))
      return ipc->fail(ipc->too_large());
    if (ec == std::errc() && end == v.data() + v.size() && !ipc->raw) ipc->body.reserve(declared + 1);
  }
  ipc->stream = webkit_uri_scheme_request_get_http_body(request);
  // Raw bytes go only to an operation that takes them as they come; any other
  // is refused before a byte of them is read.
  if (ipc->raw) {
    ServiceCall call = service_call(*ipc);
    Service* target = ipc->name.starts_with("plugin:") ? shell.service(call.service) : nullptr;
    if (target && target->streams(call)) return stream_call(std::move(ipc), *target, std::move(call));
    return ipc->fail(ipc->name + " takes no raw bytes as its request body");
  }
  if (!ipc->stream) return body_read(std::move(ipc));
  read_more(ipc.release());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  assert_main_thread();
  WindowShell& shell = *static_cast<WindowShell*>(data);
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_c ? method_c : "GET";
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = path_c ? path_c : "/";

  if (method == "OPTIONS") return finish(request, Answer{204, "", ""}, true);
  if (path.starts_with(kIpcPrefix)) {
    if (method != "POST")
      return finish(request, Answer{400, "application/json", json_error("command calls must be POST requests")}, true);
    return handle_ipc(shell, request, path.substr(kIpcPrefix.size()));
  }
  try {
    auto asset = serve_asset(shell.context().assets, path);
    if (!asset) return finish(request, Answer{404, "text/plain", "not found"}, false);
    finish(request, Answer{200, std::move(asset->content_type), std::move(asset->bytes)}, false);
  } catch (const std::exception& e) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
  }
}

}  // namespace

void register_scheme(WindowShell& shell, WebKitWebContext* context) {
  assert_main_thread();
  const char* scheme = shell.context().names.scheme.c_str();
  webkit_web_context_register_uri_scheme(context, scheme, on_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace shell
