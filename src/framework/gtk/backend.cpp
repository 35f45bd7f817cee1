// The WebKitGTK 4.1 backend: the GTK main loop, the window and its web view, the registration
// of the custom schemes, and event delivery into pages.
#include "framework/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cmath>
#include <memory>

#include "config/assets.hpp"
#include "config/origins.hpp"
#include "framework/flavour.hpp"
#include "framework/page_api.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace vx::framework::gtk {

namespace {

using config::asset_scheme;
using config::bridge_scheme;
using config::own_scheme;
// The boot page's background: the window and the web view show it before the first paint.
constexpr config::Color boot_background{10, 10, 10, 255};
#ifdef NDEBUG
constexpr bool developer_build = false;
#else
constexpr bool developer_build = true;
#endif

struct Task {
  std::move_only_function<void()> run;
};

gboolean run_task(gpointer data) {
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  task->run();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::move_only_function<void()> task) {
  // An idle source, not g_main_context_invoke: the latter runs the task right here, on the
  // worker, when the loop is not running. At the default priority, not the idle one: replies
  // and calls handed back from workers must not wait behind every paint and engine message.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task{std::move(task)}, nullptr);
}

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
  auto add_script = [&](std::string_view text, WebKitUserContentInjectedFrames frames,
                        std::string_view world = {}) {
    if (text.empty()) return;
    const std::string source(text);
    const std::string world_name(world);
    constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world.empty() ? webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr)
                      : webkit_user_script_new_for_world(source.c_str(), frames, start,
                                                         world_name.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  };
  if (ctx.config.global_script_api && ctx.global_scripts) {
    // The page API's command transport, in a world of its own where no page script can reach
    // the seal. Its fetch is still the frame's: the bridge sees the calling frame's Origin, and
    // the page's content-security policy does not apply to it. The engine does not promise which
    // world's script runs first; the two scripts find each other in either order.
    add_script(bridge_world_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, bridge_world_name);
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
  post_to_main(std::move(task));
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
static bool launchable(const char* uri) { return uri && config::launchable_address(uri); }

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

Result<Null> GtkBackend::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(parent_window(), uri.c_str(), GDK_CURRENT_TIME, &error)) {
    std::string text = error ? error->message : "the address could not be opened";
    if (error) g_error_free(error);
    return fail(std::move(text));
  }
  return Null{};
}

}  // namespace vx::framework::gtk

namespace vx::framework {

Result<std::unique_ptr<Backend>> make_backend(Application& app) {
  auto backend = std::make_unique<gtk::GtkBackend>(app);
  if (auto r = backend->init(); !r) return fail(std::move(r.error()));
  return std::unique_ptr<Backend>(std::move(backend));
}

}  // namespace vx::framework
