#pragma once
// The WebKitGTK backend's own parts, shared by its files and seen by nobody else: the backend
// type, main-thread tasks and scheme responses. Each file holds one concern: backend.cpp the
// loop, the window and event delivery; own_scheme.cpp, bridge_scheme.cpp and
// local_file_scheme.cpp the three custom schemes; file_chooser.cpp the dialogs; window_facts.cpp.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/policy/security.hpp"
#include "framework/application.hpp"
#include "framework/backend.hpp"
#include "framework/gtk/file_chooser.hpp"

namespace vx::framework::gtk {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Runs `task` on the main loop, after the current callback; from any thread.
void post_to_main(std::move_only_function<void()> task);

// Finishes a scheme request with a status, a content type, headers and a body stream of
// `length` bytes (-1 when unknown). Main thread.
void respond(WebKitURISchemeRequest* request, int status, const std::string& content_type,
             const Headers& headers, GInputStream* stream, gint64 length);
void respond_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                   const Headers& headers, std::string body);
// A request header's value; empty when absent.
std::string header(WebKitURISchemeRequest* request, const char* name);

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Application& app)
      : app_(app),
        main_(std::this_thread::get_id()),
        dialogs_(make_file_chooser(*this, [this] { return parent_window(); })) {}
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
  // An admitted call while its body is read. Bodies are read with GIO's asynchronous reads,
  // which keep the main thread free however large a body is: the engine's body stream gives
  // some 100 MB/s, so a capped body read in one go would stop the window for seconds. Calls are
  // handed over in the order they arrived, each once its body is in and every call before it
  // has been handed over.
  struct Arrival {
    GtkBackend* backend = nullptr;
    CallLanes::Ticket ticket;
    std::string command;
    config::Admission admission;
    std::string content_type;
    std::string webview;
    Reply reply;
    GInputStream* stream = nullptr;
    std::string bytes;
    std::size_t used = 0;
    std::optional<std::string> error;  // why the body could not be had
    bool ready = false;

    ~Arrival() {
      if (stream) g_object_unref(stream);
    }
  };
  void read_body(Arrival& a);
  void read_more(Arrival& a);
  static void on_body_read(GObject* stream, GAsyncResult* result, gpointer arrival);
  void body_read(Arrival& a, gssize last, GError* error);  // the read's end: `last` 0 or < 0
  void hand_over_arrived();
  void serve_asset(WebKitURISchemeRequest* request);
  GtkWindow* parent_window() const;

  Application& app_;
  std::thread::id main_;
  std::unique_ptr<platform::FileDialogs> dialogs_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<Window> windows_;
  std::deque<std::unique_ptr<Arrival>> arrivals_;
  int exit_code_ = 0;
  bool quit_requested_ = false;
  bool loop_running_ = false;
  // The local-file scope, fixed at start-up; read by the serving workers.
  config::AssetScope asset_scope_;
};

}  // namespace vx::framework::gtk
