#pragma once
// The settings of one window. Members carry the keys of the stored window record; each default
// member initialiser is what the record's reader puts in place of a missing key.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/url.hpp"
#include "json/read.hpp"

namespace vx::config {

// The title a window record without "title" receives.
inline constexpr std::string_view default_window_title = "Vexa window";

// A window's first page: a path on the application's own origin, or a full address.
struct WindowUrl {
  std::string app_path = "index.html";  // used when `external` is absent
  std::optional<Url> external;

  bool is_external() const { return external.has_value(); }
  friend bool operator==(const WindowUrl&, const WindowUrl&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
  double x = 0;
  double y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// Keep the window inside the monitor: on/off, or with a margin.
using PreventOverflow = std::variant<bool, Size>;

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

enum class Theme : std::uint8_t { Light, Dark };
enum class TitleBarStyle : std::uint8_t { Visible, Transparent, Overlay };
enum class BackgroundThrottling : std::uint8_t { Disabled, Suspend, Throttle };
enum class ScrollBarStyle : std::uint8_t { Default, FluentOverlay };

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WindowUrl url;
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title{default_window_title};
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<Position> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<Url> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;

  static const json::Record<WindowConfig>& record();
  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// Reads a stored window record (an object; every key may be left out). Value forms:
//   url             "index.html" / "sub/page.html" (application path) or "https://host/..."
//   preventOverflow true/false or {"width": w, "height": h}
//   theme           "light" | "dark"
//   titleBarStyle   "transparent" | "overlay" | anything else: the standard style (any case)
//   trafficLightPosition {"x": x, "y": y}
//   backgroundColor "#rrggbb", "#rrggbbaa" or [r, g, b] / [r, g, b, a]
//   backgroundThrottling "disabled" | "suspend" | "throttle"
//   scrollBarStyle  "default" | "fluentOverlay"
//   dataStoreIdentifier 16 integers 0-255
Result<WindowConfig> read_window_config(const json::Value& record);

// The window "main" of this program.
WindowConfig main_window_config();

}  // namespace vx::config
