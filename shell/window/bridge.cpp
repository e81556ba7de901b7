#include "shell/window/bridge.h"

#include <atomic>
#include <map>
#include <memory>

#include <libsoup/soup.h>

#include "shell/window/assets.h"
#include "shell/window/runtime.h"

namespace trevallion::shell {

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";

struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
};

void add_cors(SoupMessageHeaders* headers) {
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "*");
}

void finish(WebKitURISchemeRequest* request, Answer answer, bool cors) {
  const gsize size = answer.body.size();
  auto* owned = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  const char* reason = answer.status == 200 ? "OK" : answer.status == 204 ? "No Content" : answer.status == 404 ? "Not Found" : "Bad Request";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (cors) add_cors(headers);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!answer.content_type.empty()) soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  if (!answer.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string json_error(const std::string& text) { return json::to_compact(json::Value(text)); }

// Hands the answer back to the web view on the main thread, exactly once.
class Responder {
 public:
  explicit Responder(WebKitURISchemeRequest* request) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~Responder() { g_object_unref(request_); }

  static void send(const std::shared_ptr<Responder>& self, bool ok, std::string content_type, std::string body) {
    if (self->done_.exchange(true)) return;
    on_main_thread([self, ok, content_type = std::move(content_type), body = std::move(body)]() mutable {
      finish(self->request_, Answer{ok ? 200 : 400, std::move(content_type), std::move(body)}, true);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> done_{false};
};

struct IpcRequest {
  Runtime* runtime;
  WebKitURISchemeRequest* request;
  std::string name;
  std::map<std::string, std::string> headers;
  std::string body;
  GInputStream* stream = nullptr;
  char buffer[65536];
};

void dispatch(IpcRequest& ipc) {
  Runtime& rt = *ipc.runtime;
  auto responder = std::make_shared<Responder>(ipc.request);
  auto respond = [responder](bool ok, std::string type, std::string body) {
    Responder::send(responder, ok, std::move(type), std::move(body));
  };
  auto fail = [&](const std::string& text) { respond(false, "application/json", json_error(text)); };

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(ipc.request);
  CallOrigin origin;
  origin.window = view ? rt.label_of(view) : "";
  origin.webview = origin.window;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  origin.url = page ? page : "";
  // A frame or page of another origin inside our window names itself in Origin.
  bool local = rt.is_local_page(origin.url);
  if (auto it = ipc.headers.find("origin"); it != ipc.headers.end() && !rt.is_local_origin(it->second)) local = false;

  if (auto refused = admission_error(rt.context().permissions, ipc.name, origin, local)) return fail(*refused);

  std::string content_type;
  if (auto it = ipc.headers.find("content-type"); it != ipc.headers.end()) content_type = it->second;
  const bool raw = content_type.starts_with("application/octet-stream");

  json::Value arguments = json::Value::object();
  if (!raw && !ipc.body.empty()) {
    try {
      arguments = json::parse(ipc.body);
    } catch (const std::exception& e) {
      return fail("invalid args for command " + ipc.name + ": " + e.what());
    }
  }

  if (!ipc.name.starts_with("plugin:")) {
    CommandCall call;
    call.name = ipc.name;
    call.arguments = std::move(arguments);
    call.origin = origin;
    call.reply = [respond](bool ok, std::string json_text) { respond(ok, "application/json", std::move(json_text)); };
    if (!rt.handle_command(call)) fail("Command " + ipc.name + " not found");
    return;
  }

  PluginCall call;
  call.name = ipc.name;
  const std::size_t bar = ipc.name.find('|');
  const std::string service = ipc.name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  call.operation = bar == std::string::npos ? "" : ipc.name.substr(bar + 1);
  call.arguments = std::move(arguments);
  if (raw) call.payload = std::move(ipc.body);
  call.headers = std::move(ipc.headers);
  call.origin = origin;
  call.respond = respond;
  Service* target = rt.service(service);
  if (!target) target = &rt.core();
  if (auto refused = target->check(rt, call)) return fail(*refused);
  try {
    target->handle(rt, std::move(call));
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

void read_more(IpcRequest* ipc);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* ipc = static_cast<IpcRequest*>(data);
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n > 0) {
    ipc->body.append(ipc->buffer, static_cast<std::size_t>(n));
    read_more(ipc);
    return;
  }
  std::unique_ptr<IpcRequest> owned(ipc);
  g_object_unref(ipc->stream);
  if (n < 0) {
    finish(ipc->request, Answer{400, "application/json", json_error(std::string("failed to read the request body: ") + error->message)}, true);
    g_error_free(error);
  } else {
    dispatch(*ipc);
  }
  g_object_unref(ipc->request);
}

void read_more(IpcRequest* ipc) {
  g_input_stream_read_async(ipc->stream, ipc->buffer, sizeof ipc->buffer, G_PRIORITY_DEFAULT, nullptr, on_read, ipc);
}

void handle_ipc(Runtime& rt, WebKitURISchemeRequest* request, std::string_view encoded_name) {
  auto ipc = std::make_unique<IpcRequest>();
  ipc->runtime = &rt;
  ipc->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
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
  ipc->stream = webkit_uri_scheme_request_get_http_body(request);
  if (!ipc->stream) {
    dispatch(*ipc);
    g_object_unref(ipc->request);
    return;
  }
  read_more(ipc.release());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  Runtime& rt = *static_cast<Runtime*>(data);
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  const std::string method = method_c ? method_c : "GET";
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = path_c ? path_c : "/";

  if (method == "OPTIONS") return finish(request, Answer{204, "", ""}, true);
  if (path.starts_with(kIpcPrefix)) {
    if (method != "POST") return finish(request, Answer{400, "application/json", json_error("command calls must be POST requests")}, true);
    return handle_ipc(rt, request, path.substr(kIpcPrefix.size()));
  }
  try {
    auto asset = serve_asset(rt.context().assets, path);
    if (!asset) return finish(request, Answer{404, "text/plain", "not found"}, false);
    finish(request, Answer{200, std::move(asset->content_type), std::move(asset->bytes)}, false);
  } catch (const std::exception& e) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace

void register_scheme(Runtime& runtime, WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, &runtime, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace trevallion::shell
