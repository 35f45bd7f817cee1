// The command bridge: one POST per call, answered with the command's reply.
#include "framework/bridge.hpp"
#include "framework/gtk/gtk_backend.hpp"

namespace vx::framework::gtk {

namespace {

// One bridge request waiting for its reply. The reply may come from any thread; the request is
// finished on the main thread, where WebKit objects live.
struct Pending {
  WebKitURISchemeRequest* request;
  std::string origin;
  GtkBackend* backend;
  WebKitWebView* view;  // compared only, never used: the view may be gone by the reply
};

void respond_bridge(WebKitURISchemeRequest* request, BridgeResponse r) {
  respond_bytes(request, r.status, r.content_type, r.headers, std::move(r.body));
}

}  // namespace

void GtkBackend::on_bridge_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->serve_bridge(request);
}

void GtkBackend::serve_bridge(WebKitURISchemeRequest* request) {
  std::string origin = header(request, "Origin");
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = m ? m : "GET";
  if (method == "OPTIONS") {
    respond_bridge(request, preflight_response(origin));
    return;
  }
  auto command = command_name(webkit_uri_scheme_request_get_uri(request));
  if (method != "POST" || !command) {
    respond_bridge(request, reply_response(false, "the command bridge takes POST requests of "
                                                  "ipc://localhost/<command>", origin));
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    call_bridge(request, std::move(*command), std::move(origin), {});
    return;
  }
  // WebKit hands the body over already in the UI process (page data, or files the page chose):
  // reading it here costs less than a trip through an asynchronous splice, which would add a
  // thread hop to every call.
  std::string bytes;
  char buffer[65536];
  GError* error = nullptr;
  for (;;) {
    const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  if (error) {
    g_error_free(error);
    respond_bridge(request, reply_response(false, "the call's body could not be read", origin));
    return;
  }
  call_bridge(request, std::move(*command), std::move(origin), std::move(bytes));
}

void GtkBackend::call_bridge(WebKitURISchemeRequest* request, std::string command,
                             std::string origin, std::string body) {
  const Window* w = find(webkit_uri_scheme_request_get_web_view(request));
  const std::string webview = w ? w->label : std::string();
  auto args = call_payload(command, header(request, "Content-Type"), std::move(body));

  auto* pending = new Pending{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), origin, this,
                               webkit_uri_scheme_request_get_web_view(request)};
  Reply reply([pending](bool ok, std::string text) {
    auto finish = [pending, ok, text = std::move(text)]() mutable {
      // A page that has navigated away has had its request stopped by WebKit, and finishing it
      // is a no-op; a web view that is gone gets nothing at all.
      if (pending->backend->find(pending->view))
        respond_bridge(pending->request, reply_response(ok, std::move(text), pending->origin));
      g_object_unref(pending->request);
      delete pending;
    };
    if (pending->backend->on_main_thread()) finish();
    else pending->backend->post(std::move(finish));
  });
  app_.handle_call(std::move(command), std::move(args), origin, webview, std::move(reply));
}

}  // namespace vx::framework::gtk
