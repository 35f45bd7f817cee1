// The baseline of the window benchmark: a bare GTK + WebKitGTK window with what the program has
// underneath its own work (the same window size and background, a persistent web context with
// the sandbox on, one secure CORS-enabled custom scheme whose request bodies are read on the
// main thread) and nothing else. The scheme "bare" answers:
//   /            a trivial page (with ?next=URL it goes on there at once)
//   /echo        the request body as the JSON answer
//   /sink        null, after reading the body
//   /refuse      400 without reading the body, as a refused call is answered
//   /blob?n=N    a JSON string of N bytes, built once per size
//   /save        null, after writing the body to a file with fsync and a rename
//   /report      null; the body goes to standard output as "bare-report <body>"
//   /page/NAME   the file NAME of the folder $VX_BARE_PAGE_DIR (the boot page without the
//                program around it, to tell the page's own cost from the program's)
// A first-paint reporter is injected into every top frame.
// Usage: bare-window [URL]   (default bare://localhost/)
#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

constexpr const char* paint_reporter = R"js(
(function () {
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        if (e.name !== "first-contentful-paint" && e.name !== "first-paint") continue;
        fetch("bare://localhost/report", {
          method: "POST",
          body: JSON.stringify({ kind: "first-paint", page: location.href,
                                 data: { name: e.name, epochMs: performance.timeOrigin + e.startTime } }),
        });
      }
    }).observe({ type: "paint", buffered: true });
  } catch (e) {}
})();
)js";

std::string data_dir;
std::string page_dir;
std::map<std::string, std::string> blobs;

void respond(WebKitURISchemeRequest* request, int status, const char* type, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  if (origin) soup_message_headers_append(h, "Access-Control-Allow-Origin", origin);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  soup_message_headers_set_content_type(h, type, nullptr);
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string out;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  char buffer[65536];
  for (;;) {
    const gssize n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return out;
}

bool save(const std::string& body) {
  const std::string target = data_dir + "/bare-save.json", tmp = target + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool ok = done == body.size() && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(tmp.c_str(), target.c_str()) == 0;
}

std::string query_value(const std::string& uri, const std::string& name) {
  const auto q = uri.find('?');
  if (q == std::string::npos) return {};
  GHashTable* form = soup_form_decode(uri.c_str() + q + 1);
  const char* v = static_cast<const char*>(g_hash_table_lookup(form, name.c_str()));
  std::string out = v ? v : "";
  g_hash_table_unref(form);
  return out;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path ? raw_path : "";
  if (path == "/" || path.empty()) {
    std::string page = "<!doctype html><meta charset=\"utf-8\"><title>bare</title><p>Bare</p>";
    const std::string next = query_value(uri, "next");
    if (!next.empty()) {
      gchar* quoted = g_strescape(next.c_str(), nullptr);
      page += std::string("<script>location.replace(\"") + quoted + "\");</script>";
      g_free(quoted);
    }
    return respond(request, 200, "text/html", page);
  }
  if (path == "/refuse") return respond(request, 400, "text/plain", "refused");  // body unread
  if (path.starts_with("/page/") && !page_dir.empty() && path.find("..") == std::string::npos) {
    gchar* text = nullptr;
    gsize size = 0;
    const std::string file = page_dir + path.substr(5);
    if (!g_file_get_contents(file.c_str(), &text, &size, nullptr))
      return respond(request, 404, "text/plain", "");
    std::string content(text, size);
    g_free(text);
    return respond(request, 200, path.ends_with(".js") ? "text/javascript" : "text/html",
                   std::move(content));
  }
  std::string body = read_body(request);
  if (path == "/echo") return respond(request, 200, "application/json", std::move(body));
  if (path == "/sink") return respond(request, 200, "application/json", "null");
  if (path == "/save")
    return save(body) ? respond(request, 200, "application/json", "null")
                      : respond(request, 400, "text/plain", "save failed");
  if (path == "/blob") {
    const std::string n = query_value(uri, "n");
    auto it = blobs.find(n);
    if (it == blobs.end()) {
      const std::size_t size = std::strtoull(n.c_str(), nullptr, 10);
      std::string blob(size > 2 ? size : 2, 'x');
      blob.front() = blob.back() = '"';
      it = blobs.emplace(n, std::move(blob)).first;
    }
    return respond(request, 200, "application/json", it->second);
  }
  if (path == "/report") {
    const std::string line = "bare-report " + body + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return respond(request, 200, "application/json", "null");
  }
  respond(request, 404, "text/plain", "");
}

}  // namespace

int main(int argc, char** argv) {
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  data_dir = std::string(xdg ? xdg : "/tmp") + "/bare-window";
  if (const char* dir = std::getenv("VX_BARE_PAGE_DIR")) page_dir = dir;
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  const std::string web = data_dir + "/webview", cache = data_dir + "/webview-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), (web + "/cookies.sqlite").c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(paint_reporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  const GdkRGBA background{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, argc > 1 ? argv[1] : "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
