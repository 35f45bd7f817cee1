// The command bridge: one POST per call, answered with the command's reply. The gate judges the
// caller's origin and the command before anything of the body is read, and only a call that
// carries the page API's seal has its body read; that body is read up to its cap without holding
// the main thread, and each call is handed over, with the place in its lane it took on arrival,
// to be parsed with a nesting limit and run off the main thread.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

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
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const Window* w = find(view);
  std::string webview = w ? w->label : std::string();
  // The verdict needs no body: a refused caller's body is never read.
  auto admitted = app_.admit_call(*command, origin, webview);
  if (!admitted) {
    respond_bridge(request, reply_response(false, std::move(admitted.error()), origin));
    return;
  }
  // Only the page API's own requests: any other body may be a Blob, and asking for that one
  // ends the program.
  if (!sealed(header(request, std::string(seal_header).c_str()))) {
    respond_bridge(request, reply_response(false, unsealed_refusal(*command), origin));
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
  auto a = std::make_unique<Arrival>();
  a->backend = this;
  a->ticket = app_.enter_call(*command, reply);
  a->command = std::move(*command);
  a->admission = std::move(*admitted);
  a->content_type = header(request, "Content-Type");
  a->webview = std::move(webview);
  a->reply = std::move(reply);
  a->stream = webkit_uri_scheme_request_get_http_body(request);
  Arrival& arrived = *a;
  arrivals_.push_back(std::move(a));
  if (arrived.stream) return read_body(arrived);
  arrived.ready = true;
  hand_over_arrived();
}

void GtkBackend::read_body(Arrival& a) {
  // Most calls are small: their first bytes are read at once, so they answer without waiting
  // for a turn of the loop, and only a longer body goes on asynchronously.
  constexpr std::size_t first = 65536;
  a.bytes.resize(first);
  while (a.used < first) {
    GError* error = nullptr;
    const gssize n = g_input_stream_read(a.stream, a.bytes.data() + a.used, first - a.used,
                                         nullptr, &error);
    if (n <= 0) return body_read(a, n, error);
    a.used += static_cast<std::size_t>(n);
  }
  read_more(a);
}

void GtkBackend::read_more(Arrival& a) {
  constexpr std::size_t chunk = std::size_t{1} << 20;
  // Straight into the string, one byte past the cap at most, so that a longer body shows.
  if (a.bytes.size() - a.used < chunk)
    a.bytes.resize(std::min(max_body_bytes + 1, std::max(2 * a.bytes.size(), a.used + chunk)));
  g_input_stream_read_async(a.stream, a.bytes.data() + a.used, a.bytes.size() - a.used,
                            G_PRIORITY_DEFAULT, nullptr, &GtkBackend::on_body_read, &a);
}

void GtkBackend::on_body_read(GObject* stream, GAsyncResult* result, gpointer arrival) {
  auto& a = *static_cast<Arrival*>(arrival);
  GError* error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  if (n > 0) {
    a.used += static_cast<std::size_t>(n);
    if (a.used <= max_body_bytes) return a.backend->read_more(a);
    a.error = body_too_large(a.command);
  }
  a.backend->body_read(a, n, error);
}

void GtkBackend::body_read(Arrival& a, gssize last, GError* error) {
  if (last < 0 && !a.error) a.error = "the call's body could not be read";
  if (error) g_error_free(error);
  g_object_unref(std::exchange(a.stream, nullptr));
  a.bytes.resize(a.error ? 0 : a.used);
  a.ready = true;
  hand_over_arrived();
}

void GtkBackend::hand_over_arrived() {
  // Each call as soon as its body is in: its place in its lane was taken when it arrived, so a
  // call waits for a long body only when it must wait for that call anyway.
  for (auto it = arrivals_.begin(); it != arrivals_.end();) {
    if (!(*it)->ready) {
      ++it;
      continue;
    }
    std::unique_ptr<Arrival> a = std::move(*it);
    it = arrivals_.erase(it);
    Result<std::string> body = a->error ? Result<std::string>(fail(std::move(*a->error)))
                                        : Result<std::string>(std::move(a->bytes));
    app_.run_call(a->ticket, std::move(a->command), std::move(a->admission),
                  std::move(a->content_type), std::move(body), std::move(a->webview),
                  std::move(a->reply));
  }
}

}  // namespace vx::framework::gtk
