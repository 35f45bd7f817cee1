// The command bridge: one POST per call, answered with the command's reply. The gate judges the
// caller's origin and the command before anything of the body is read; an admitted call's body
// is read up to its cap and handed over, to be parsed with a nesting limit and run off the main
// thread.
#include <algorithm>
#include <memory>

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

// The whole body, or the error text the call is answered with: a hostile page may send far
// more than any call needs, and reading stops at the cap.
Result<std::string> read_body(GInputStream* body, std::string_view command) {
  constexpr std::size_t chunk = 65536;
  std::string bytes;
  std::size_t used = 0;
  GError* error = nullptr;
  for (;;) {
    // Straight into the string, one byte past the cap at most, so that a longer body shows.
    if (bytes.size() - used < chunk)
      bytes.resize(std::min(max_body_bytes + 1, std::max(2 * bytes.size(), used + chunk)));
    const gssize n = g_input_stream_read(body, bytes.data() + used, bytes.size() - used, nullptr,
                                         &error);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (used > max_body_bytes) return fail(body_too_large(command));
  }
  if (error) {
    g_error_free(error);
    return fail("the call's body could not be read");
  }
  bytes.resize(used);
  return bytes;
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
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const Window* w = find(view);
  std::string webview = w ? w->label : std::string();
  // The verdict needs no body: a refused caller's body is never read.
  auto admitted = app_.admit_call(*command, origin, webview);
  if (!admitted) {
    respond_bridge(request, reply_response(false, std::move(admitted.error()), origin));
    return;
  }
  auto* pending = new Pending{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), origin, this, view};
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
  // Read here, after the verdict and capped: the body stream is WebKit's and is used on its
  // thread. It is a copy of bytes the engine already holds; parsing and running the call
  // happen on the calls' worker.
  Result<std::string> bytes = std::string();
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    bytes = read_body(body, *command);
    g_object_unref(body);
  }
  app_.run_call(std::move(*command), std::move(*admitted), header(request, "Content-Type"),
                std::move(bytes), std::move(webview), std::move(reply));
}

}  // namespace vx::framework::gtk
