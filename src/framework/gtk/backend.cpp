// The WebKitGTK 4.1 backend: the GTK main loop, the window and its web view, the custom
// schemes (the application's own origin, the command bridge, the local-file protocol), event
// delivery into pages; the file dialogs live in file_chooser.cpp.
#include "framework/backend.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include "config/assets.hpp"
#include "framework/application.hpp"
#include "framework/bridge.hpp"
#include "framework/flavour.hpp"
#include "framework/gtk/file_chooser.hpp"
#include "config/policy/asset_protocol.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace vx::framework {

namespace {

using config::asset_scheme;
using config::bridge_scheme;
using config::own_scheme;
// A range answer holds at most this much; a player asks again for the rest.
constexpr std::uint64_t max_range_bytes = std::uint64_t{8} << 20;
// The boot page's background: the window and the web view show it before the first paint.
constexpr config::Color boot_background{10, 10, 10, 255};
#ifdef NDEBUG
constexpr bool developer_build = false;
#else
constexpr bool developer_build = true;
#endif

// ---- main-thread tasks ------------------------------------------------------------------------

struct Task {
  std::move_only_function<void()> run;
};

gboolean run_task(gpointer data) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  task->run();
  return G_SOURCE_REMOVE;
}

// ---- scheme responses -------------------------------------------------------------------------

void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type,
             const std::vector<std::pair<std::string, std::string>>& headers,
             GInputStream* stream, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") != 0)
      soup_message_headers_append(h, name.c_str(), value.c_str());
  }
  // With a header set, WebKit takes the content type from it; the bare MIME type, since a
  // script typed "text/javascript; charset=…" does not run under nosniff.
  soup_message_headers_set_content_type(h, content_type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void respond_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  respond(request, status, content_type, headers, stream, length);
  g_object_unref(stream);
}

void respond_bridge(WebKitURISchemeRequest* request, BridgeResponse r) {
  respond_bytes(request, r.status, r.content_type, r.headers, std::move(r.body));
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return {};
  const char* v = soup_message_headers_get_one(h, name);
  return v ? std::string(v) : std::string();
}

// ---- the backend --------------------------------------------------------------------------------

class GtkBackend;

// One bridge request waiting for its reply. The reply may come from any thread; the request is
// finished on the main thread, where WebKit objects live.
struct Pending {
  WebKitURISchemeRequest* request;
  std::string origin;
  GtkBackend* backend;
  WebKitWebView* view;  // compared only, never used: the view may be gone by the reply
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Application& app)
      : app_(app),
        main_(std::this_thread::get_id()),
        dialogs_(gtk::make_file_chooser(*this, [this] { return parent_window(); })) {}
  ~GtkBackend() override;

  Result<Null> init();

  Result<Null> create_window(const config::WindowConfig& window) override;
  int run_loop() override;
  void quit(int code) override;
  void post(std::move_only_function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void deliver_event(std::string_view webview, const std::string& message) override;
  platform::FileDialogs& dialogs() override { return *dialogs_; }
  std::vector<std::string> window_labels() const override;
  std::optional<WindowFacts> window_facts(std::string_view label) const override;
  std::optional<PixelSize> webview_size(std::string_view label) const override;
  std::vector<MonitorFacts> monitors() const override;
  std::optional<MonitorFacts> monitor_of(std::string_view window) const override;
  std::optional<PixelPosition> cursor_position() const override;
  bool toggle_maximize(std::string_view label) override;
  bool close_window(std::string_view label) override;
  bool resize_window(std::string_view label, PixelSize size) override;
  Result<Null> open_uri(const std::string& uri) override;

  struct Window {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  const Window* find(std::string_view label) const;
  const Window* find(WebKitWebView* view) const;

 private:

  static void on_own_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_bridge_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_window_destroyed(GtkWidget* widget, gpointer self);
  template <int Signal>
  static gboolean on_exit_signal(gpointer self) {
    static_cast<GtkBackend*>(self)->app_.exit(128 + Signal);
    return G_SOURCE_REMOVE;
  }

  void serve_own(WebKitURISchemeRequest* request);
  void serve_bridge(WebKitURISchemeRequest* request);
  void serve_asset(WebKitURISchemeRequest* request);
  void call_bridge(WebKitURISchemeRequest* request, std::string command, std::string origin,
                   std::string body);
  GtkWindow* parent_window() const;

  Application& app_;
  std::thread::id main_;
  std::unique_ptr<platform::FileDialogs> dialogs_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<Window> windows_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  bool loop_running_ = false;
  // The local-file scope, fixed at start-up; read by the serving workers.
  config::AssetScope asset_scope_;
};

GtkBackend::~GtkBackend() {
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

Result<Null> GtkBackend::init() {
  // Error texts and number formatting must not follow the user's locale.
  gtk_disable_setlocale();
  const auto& ctx = app_.context();
  asset_scope_ = flavour::asset_scope_override().value_or(ctx.config.security.asset_scope);
  g_set_prgname(ctx.config.identifier.c_str());
  if (ctx.config.product_name) g_set_application_name(ctx.config.product_name->c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // Asked to end by a signal, the program ends as when its last window closes: jobs and their
  // FFmpeg children are ended and work files removed. The status says which signal it was.
  g_unix_signal_add(SIGTERM, &GtkBackend::on_exit_signal<SIGTERM>, this);
  g_unix_signal_add(SIGINT, &GtkBackend::on_exit_signal<SIGINT>, this);
  g_unix_signal_add(SIGHUP, &GtkBackend::on_exit_signal<SIGHUP>, this);

  // Cookies and storage of the hosted studio live in the per-user data folder, so a sign-in
  // survives a restart. Without a data folder the session stays in memory.
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto data = platform::app_data_dir()) {
    const auto web = *data / "webview";
    const auto cache = *data / "webview-cache";
    (void)platform::create_dir_all(web);
    manager = webkit_website_data_manager_new("base-data-directory", web.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), (web / "cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_sandbox_enabled(context_, TRUE);

  // Secure, or an https page's calls are blocked as mixed content before they reach us;
  // CORS-enabled, so the engine sets the calling frame's Origin and enforces our answer.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (std::string_view scheme : {own_scheme, bridge_scheme, asset_scheme}) {
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, std::string(own_scheme).c_str(),
                                         &GtkBackend::on_own_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, std::string(bridge_scheme).c_str(),
                                         &GtkBackend::on_bridge_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_, std::string(asset_scheme).c_str(),
                                         &GtkBackend::on_asset_request, this, nullptr);

  // The page API, into every frame before any page script runs.
  content_ = webkit_user_content_manager_new();
  auto add_script = [&](std::string_view text, WebKitUserContentInjectedFrames frames) {
    if (text.empty()) return;
    const std::string source(text);
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  };
  if (ctx.config.global_script_api && ctx.global_scripts) {
    for (const auto& s : ctx.global_scripts->scripts)
      add_script(s.text, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }
  add_script(flavour::extra_page_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
  return Null{};
}

Result<Null> GtkBackend::create_window(const config::WindowConfig& cfg) {
  if (find(cfg.label)) return fail("a window labelled " + cfg.label + " already exists");
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, cfg.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(std::lround(cfg.width)),
                              static_cast<gint>(std::lround(cfg.height)));
  GdkGeometry hints{};
  int mask = 0;
  if (cfg.minWidth || cfg.minHeight) {
    hints.min_width = static_cast<gint>(std::lround(cfg.minWidth.value_or(0)));
    hints.min_height = static_cast<gint>(std::lround(cfg.minHeight.value_or(0)));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.maxWidth || cfg.maxHeight) {
    hints.max_width = static_cast<gint>(std::lround(cfg.maxWidth.value_or(G_MAXINT / 2)));
    hints.max_height = static_cast<gint>(std::lround(cfg.maxHeight.value_or(G_MAXINT / 2)));
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_decorated(window, cfg.decorations);
  gtk_window_set_deletable(window, cfg.closable);
  gtk_window_set_keep_above(window, cfg.alwaysOnTop);
  gtk_window_set_keep_below(window, cfg.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(window, cfg.skipTaskbar);
  gtk_window_set_accept_focus(window, cfg.focusable);
  gtk_window_set_focus_on_map(window, cfg.focus);
  if (cfg.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  else if (cfg.x && cfg.y)
    gtk_window_move(window, static_cast<gint>(std::lround(*cfg.x)), static_cast<gint>(std::lround(*cfg.y)));

  if (const auto& icon = app_.context().default_window_icon; icon && !icon->rgba.empty()) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        const_cast<guchar*>(icon->rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
        static_cast<int>(icon->height), static_cast<int>(icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  const config::Color bg = cfg.backgroundColor.value_or(boot_background);
  const GdkRGBA rgba{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: rgba(" + std::to_string(bg.r) + "," +
                           std::to_string(bg.g) + "," + std::to_string(bg.b) + "," +
                           std::to_string(bg.a / 255.0) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings,
                                              developer_build && cfg.devtools.value_or(true));
  webkit_settings_set_enable_javascript(settings, !cfg.javascriptDisabled);
  if (cfg.userAgent) webkit_settings_set_user_agent(settings, cfg.userAgent->c_str());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              flavour::console_to_stdout());
  webkit_web_view_set_background_color(view, &rgba);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  windows_.push_back(Window{cfg.label, window, view});
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkBackend::on_window_destroyed), this);

  const std::string uri = cfg.url.is_external()
                              ? cfg.url.external->href()
                              : std::string(config::app_origin) + "/" + cfg.url.app_path;
  webkit_web_view_load_uri(view, uri.c_str());
  if (cfg.maximized) gtk_window_maximize(window);
  if (cfg.fullscreen) gtk_window_fullscreen(window);
  if (cfg.visible) gtk_widget_show_all(GTK_WIDGET(window));
  else gtk_widget_show(GTK_WIDGET(view));
  return Null{};
}

int GtkBackend::run_loop() {
  if (quit_requested_) return exit_code_;
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

void GtkBackend::quit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  if (loop_running_) gtk_main_quit();
}

void GtkBackend::post(std::move_only_function<void()> task) {
  // g_idle_add, not g_main_context_invoke: the latter runs the task right here, on the worker,
  // when the loop is not running.
  g_idle_add(&run_task, new Task{std::move(task)});
}

const GtkBackend::Window* GtkBackend::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

const GtkBackend::Window* GtkBackend::find(WebKitWebView* view) const {
  for (const auto& w : windows_)
    if (w.view == view) return &w;
  return nullptr;
}

GtkWindow* GtkBackend::parent_window() const {
  return windows_.empty() ? nullptr : windows_.front().window;
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  if (const Window* w = b->find(view)) {
    b->app_.page_replaced(w->label);
    flavour::trace("page-committed", webkit_web_view_get_uri(view));
  }
}

// A new-window link may hand only web, mail and phone addresses to the desktop (WebKit gives
// the address normalised: lower-case scheme, "//" after web schemes).
bool launchable(const char* uri) { return uri && config::launchable_address(uri); }

// No page opens a window of its own. A user's click on a new-window link to a web, mail or
// phone address goes to the desktop's default handler for it (never through a shell); a
// script's request for a new window goes nowhere.
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  webkit_policy_decision_ignore(decision);
  if (!gesture || !launchable(uri)) {
    flavour::trace("new-window-refused", uri ? uri : "");
    return TRUE;
  }
  if (flavour::intercept_launch(uri)) return TRUE;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    g_warning("cannot open %s: %s", uri, error ? error->message : "no handler");
    if (error) g_error_free(error);
  }
  return TRUE;
}

void GtkBackend::on_window_destroyed(GtkWidget* widget, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  std::erase_if(b->windows_, [&](const Window& w) { return GTK_WIDGET(w.window) == widget; });
  if (b->windows_.empty()) b->app_.exit(0);
}

// ---- the application's own origin ----------------------------------------------------------------

void GtkBackend::on_own_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->serve_own(request);
}

void GtkBackend::serve_own(WebKitURISchemeRequest* request) {
  const auto& ctx = app_.context();
  auto asset = config::serve_asset(ctx.assets, ctx.config.security,
                                   webkit_uri_scheme_request_get_uri(request));
  if (!asset) {
    respond_bytes(request, 404, "text/plain", {}, {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (asset->content_security_policy)
    headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  respond_bytes(request, 200, std::string(asset->mime), headers, std::move(asset->body));
}

// ---- the command bridge --------------------------------------------------------------------------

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

// ---- the local-file protocol -------------------------------------------------------------------

void GtkBackend::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->serve_asset(request);
}

std::vector<std::pair<std::string, std::string>> pairs(const config::AssetReply& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers) out.emplace_back(h.name, h.value);
  return out;
}

std::string reply_type(const config::AssetReply& r) {
  const std::string* t = r.header("Content-Type");
  return t ? *t : std::string("text/plain");
}

config::FileKind file_kind(mode_t mode) {
  using K = config::FileKind;
  if (S_ISREG(mode)) return K::Regular;
  if (S_ISDIR(mode)) return K::Directory;
  if (S_ISLNK(mode)) return K::Symlink;
  if (S_ISFIFO(mode)) return K::Fifo;
  if (S_ISSOCK(mode)) return K::Socket;
  if (S_ISCHR(mode)) return K::CharDevice;
  if (S_ISBLK(mode)) return K::BlockDevice;
  return K::Other;
}

// A span of an open file as a stream. Not pollable, so GIO runs every read of it on a worker
// thread: a slow disk never stalls the main loop. It owns the descriptor.
struct VxFileSpan {
  GInputStream parent_instance;
  int fd;
  std::uint64_t next;
  std::uint64_t end;
};
struct VxFileSpanClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(VxFileSpan, vx_file_span, G_TYPE_INPUT_STREAM)

gssize file_span_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                      GError** error) {
  auto* self = reinterpret_cast<VxFileSpan*>(stream);
  const std::uint64_t left = self->end - self->next;
  const gsize want = static_cast<gsize>(std::min<std::uint64_t>(count, left));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->next));
    if (n >= 0) {
      self->next += static_cast<std::uint64_t>(n);
      return n;
    }
    if (errno == EINTR) continue;
    const int e = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
    return -1;
  }
}

gboolean file_span_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<VxFileSpan*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void file_span_finalize(GObject* object) {
  auto* self = reinterpret_cast<VxFileSpan*>(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(vx_file_span_parent_class)->finalize(object);
}

void vx_file_span_class_init(VxFileSpanClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = file_span_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = file_span_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = file_span_close;
}

void vx_file_span_init(VxFileSpan* self) {
  self->fd = -1;
  self->next = 0;
  self->end = 0;
}

GInputStream* file_span_new(int fd, std::uint64_t offset, std::uint64_t length) {
  auto* self = static_cast<VxFileSpan*>(g_object_new(vx_file_span_get_type(), nullptr));
  self->fd = fd;
  self->next = offset;
  self->end = offset + length;
  return G_INPUT_STREAM(self);
}

// What the worker decided for one local-file request: the reply, and the open file when it
// has a body.
struct AssetAnswer {
  config::AssetReply reply;
  int fd = -1;
};

int open_error_status(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return 404;
    case ELOOP:   // a link put in place of the file after it was resolved
    case EACCES:
    case EPERM:
    case ENXIO:   // a device or socket with nothing behind it
    case ENODEV:
    case EISDIR:
      return 403;
    default:
      return 500;
  }
}

AssetAnswer refused(int status) { return AssetAnswer{config::refused_asset_reply(status), -1}; }

// The file's own path, as the kernel knows the open descriptor: a link swapped in between the
// resolution and the open cannot carry the request outside the scope.
std::optional<std::string> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string out(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= out.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// All file access of one request; runs on a worker thread.
AssetAnswer answer_asset(const std::string& url, const config::AssetScope& scope,
                         const std::optional<std::string>& range) {
  auto asked = config::asset_path(url);
  if (!asked) return refused(400);
  std::error_code ec;
  const auto canonical = std::filesystem::canonical(*asked, ec);
  if (ec) return refused(open_error_status(ec.value()));
  const std::string path = canonical.string();
  if (!config::asset_scope_allows(scope, path)) return refused(403);
  // No final link and no blocking open: a FIFO put in the file's place cannot hang anything.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return refused(open_error_status(errno));
  auto close_refused = [fd](int status) {
    ::close(fd);
    return refused(status);
  };
  struct stat st {};
  struct statfs fs {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) return close_refused(500);
  if (!config::servable_file(file_kind(st.st_mode), static_cast<std::uint64_t>(fs.f_type)))
    return close_refused(403);
  const auto real = descriptor_path(fd);
  if (!real || !config::asset_scope_allows(scope, *real)) return close_refused(403);
  // Reads of a regular file block as they should from here on (on the stream's worker).
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::optional<std::string_view> range_header;
  if (range) range_header = *range;
  AssetAnswer out;
  out.reply = config::plan_asset_reply(range_header, static_cast<std::uint64_t>(st.st_size),
                                       config::asset_mime_type(*real), max_range_bytes);
  if (out.reply.status == 200 || out.reply.status == 206) out.fd = fd;
  else ::close(fd);
  return out;
}

void GtkBackend::serve_asset(WebKitURISchemeRequest* request) {
  std::string url = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> range;
  if (std::string r = header(request, "Range"); !r.empty()) range = std::move(r);
  g_object_ref(request);
  // Resolving, opening and checking can each wait on the disk (or on a network mount): off the
  // main thread, which only hands over the answer. The worker keeps its own copy of the scope,
  // so a request still running at exit touches nothing of the backend.
  auto work = [request, scope = asset_scope_, url = std::move(url),
               range = std::move(range)]() mutable {
    AssetAnswer answer = answer_asset(url, scope, range);
    g_idle_add(&run_task, new Task{[request, answer = std::move(answer)]() mutable {
      const config::AssetReply& r = answer.reply;
      if (answer.fd >= 0) {
        GInputStream* stream = file_span_new(answer.fd, r.offset, r.length);
        respond(request, r.status, reply_type(r), pairs(r), stream, static_cast<gint64>(r.length));
        g_object_unref(stream);
      } else {
        respond_bytes(request, r.status, reply_type(r), pairs(r), {});
      }
      g_object_unref(request);
    }});
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::exception&) {
    const auto r = config::refused_asset_reply(500);
    respond_bytes(request, r.status, reply_type(r), pairs(r), {});
    g_object_unref(request);
  }
}

// ---- events ------------------------------------------------------------------------------------

void GtkBackend::deliver_event(std::string_view webview, const std::string& message) {
  const Window* w = find(webview);
  if (!w) return;
  // One string argument, parsed by the page API: the payload never becomes script text.
  const char* text = message.c_str();
  gchar* repaired = nullptr;
  if (!g_utf8_validate(text, static_cast<gssize>(message.size()), nullptr)) {
    repaired = g_utf8_make_valid(text, static_cast<gssize>(message.size()));
    text = repaired;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(text));
  webkit_web_view_call_async_javascript_function(
      w->view, "if (window.__VEXA_IPC__) window.__VEXA_IPC__.deliver(m);", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(repaired);
}

// ---- window facts ------------------------------------------------------------------------------

MonitorFacts monitor_facts(GdkMonitor* monitor) {
  MonitorFacts m;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle g, w;
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &w);
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.scale_factor = scale;
  m.size = {std::int64_t{g.width} * scale, std::int64_t{g.height} * scale};
  m.position = {std::int64_t{g.x} * scale, std::int64_t{g.y} * scale};
  m.work_size = {std::int64_t{w.width} * scale, std::int64_t{w.height} * scale};
  m.work_position = {std::int64_t{w.x} * scale, std::int64_t{w.y} * scale};
  return m;
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.label);
  return out;
}

std::optional<WindowFacts> GtkBackend::window_facts(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  WindowFacts f;
  GtkWidget* widget = GTK_WIDGET(w->window);
  const int scale = gtk_widget_get_scale_factor(widget);
  f.scale_factor = scale;
  if (const char* t = gtk_window_get_title(w->window)) f.title = t;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(w->window, &width, &height);
  gtk_window_get_position(w->window, &x, &y);
  f.inner_size = {std::int64_t{width} * scale, std::int64_t{height} * scale};
  f.inner_position = {std::int64_t{x} * scale, std::int64_t{y} * scale};
  f.outer_size = f.inner_size;
  f.outer_position = f.inner_position;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    f.outer_size = {std::int64_t{frame.width} * scale, std::int64_t{frame.height} * scale};
    f.outer_position = {std::int64_t{frame.x} * scale, std::int64_t{frame.y} * scale};
    const GdkWindowState state = gdk_window_get_state(gdk);
    f.maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    f.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    f.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    f.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
  }
  f.focused = gtk_window_is_active(w->window);
  f.decorated = gtk_window_get_decorated(w->window);
  f.resizable = gtk_window_get_resizable(w->window);
  f.maximizable = f.resizable;
  f.visible = gtk_widget_get_visible(widget);
  f.closable = gtk_window_get_deletable(w->window);
  f.enabled = gtk_widget_is_sensitive(widget);
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &theme, nullptr);
  const bool dark_theme = dark || (theme && g_str_has_suffix(theme, "-dark"));
  f.theme = dark_theme ? "dark" : "light";
  g_free(theme);
  return f;
}

std::optional<PixelSize> GtkBackend::webview_size(std::string_view label) const {
  const Window* w = find(label);
  if (!w) return std::nullopt;
  GtkWidget* v = GTK_WIDGET(w->view);
  const int scale = gtk_widget_get_scale_factor(v);
  return PixelSize{std::int64_t{gtk_widget_get_allocated_width(v)} * scale,
                   std::int64_t{gtk_widget_get_allocated_height(v)} * scale};
}

std::vector<MonitorFacts> GtkBackend::monitors() const {
  std::vector<MonitorFacts> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) out.push_back(monitor_facts(primary));
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m && m != primary) out.push_back(monitor_facts(m));
  }
  return out;
}

std::optional<MonitorFacts> GtkBackend::monitor_of(std::string_view label) const {
  const Window* w = find(label);
  GdkDisplay* display = gdk_display_get_default();
  if (!w || !display) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window));
  if (!gdk) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
  if (!m) return std::nullopt;
  return monitor_facts(m);
}

std::optional<PixelPosition> GtkBackend::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PixelPosition{x, y};
}

bool GtkBackend::toggle_maximize(std::string_view label) {
  const Window* w = find(label);
  if (!w) return false;
  if (gtk_window_is_maximized(w->window)) gtk_window_unmaximize(w->window);
  else gtk_window_maximize(w->window);
  return true;
}

bool GtkBackend::close_window(std::string_view label) {
  const Window* w = find(label);
  if (!w) return false;
  gtk_window_close(w->window);
  return true;
}

bool GtkBackend::resize_window(std::string_view label, PixelSize size) {
  const Window* w = find(label);
  if (!w) return false;
  gtk_window_resize(w->window, static_cast<gint>(size.width), static_cast<gint>(size.height));
  return true;
}

Result<Null> GtkBackend::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(parent_window(), uri.c_str(), GDK_CURRENT_TIME, &error)) {
    std::string text = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return fail(std::move(text));
  }
  return Null{};
}

}  // namespace

Result<std::unique_ptr<Backend>> make_backend(Application& app) {
  auto backend = std::make_unique<GtkBackend>(app);
  if (auto r = backend->init(); !r) return fail(std::move(r.error()));
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace vx::framework
