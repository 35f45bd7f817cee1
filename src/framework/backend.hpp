#pragma once
// What the framework needs of a windowing and web-view backend (gtk/ on Linux). Everything here
// is called on the main thread except `post` and `on_main_thread`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/window.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"
#include "platform/dialogs.hpp"

namespace vx::framework {

class Application;

struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

struct PixelPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct MonitorFacts {
  std::optional<std::string> name;
  PixelSize size;
  PixelPosition position;
  double scale_factor = 1;
  PixelSize work_size;
  PixelPosition work_position;
};

// A window as the window commands report it; sizes and positions in physical pixels.
struct WindowFacts {
  std::string title;
  PixelSize inner_size, outer_size;
  PixelPosition inner_position, outer_position;
  double scale_factor = 1;
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
  bool decorated = true, resizable = true, visible = true, closable = true, enabled = true;
  bool maximizable = true, minimizable = true, always_on_top = false;
  std::optional<std::string> theme;  // "light" or "dark" when the desktop says
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the window from its record, with its web view on the record's first page.
  virtual Result<Null> create_window(const config::WindowConfig& window) = 0;
  // Runs the event loop until `quit`; gives the code passed there.
  virtual int run_loop() = 0;
  virtual void quit(int code) = 0;

  // Runs `task` on the main thread, after the current callback; from any thread. Tasks posted
  // once the loop has ended never run.
  virtual void post(std::move_only_function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Hands one event message (JSON text) to the page API of the web view's top frame.
  virtual void deliver_event(std::string_view webview, const std::string& message) = 0;

  // The native file dialogs; called from workers, which they block until the user answers.
  virtual platform::FileDialogs& dialogs() = 0;

  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::optional<WindowFacts> window_facts(std::string_view label) const = 0;
  virtual std::optional<PixelSize> webview_size(std::string_view label) const = 0;
  virtual std::vector<MonitorFacts> monitors() const = 0;
  virtual std::optional<MonitorFacts> monitor_of(std::string_view window) const = 0;
  virtual std::optional<PixelPosition> cursor_position() const = 0;
  virtual bool toggle_maximize(std::string_view label) = 0;
  virtual bool close_window(std::string_view label) = 0;
  // Asks for a new size in logical pixels; the window's size limits still apply.
  virtual bool resize_window(std::string_view label, PixelSize size) = 0;
  // Opens an address in the user's default application for it.
  virtual Result<Null> open_uri(const std::string& uri) = 0;
};

// The WebKitGTK backend. Error: the display cannot be opened.
Result<std::unique_ptr<Backend>> make_backend(Application& app);

}  // namespace vx::framework
