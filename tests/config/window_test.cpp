/*
 * Tests for reading a window record from JSON text: each case parses the text with json::parse,
 * hands the value to read_window_config, and compares the result with a WindowConfig built by hand
 * or compares the error text. Together the tests cover the defaults for absent keys, the full and
 * shorthand forms each value may take, the exact wording of rejections, and main_window_config.
 */
#include <gtest/gtest.h>

#include "config/window.hpp"

namespace vx::config {
namespace {

// Expects both parsing and reading to succeed. On failure it returns a default WindowConfig so the
// test can continue, with the failure already recorded along with the input text and the reader's
// error.
WindowConfig read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  auto w = read_window_config(*v);
  EXPECT_TRUE(w) << text << ": " << w.error();
  return w ? *w : WindowConfig{};
}

// Expects reading to fail and returns the reader's error text. If reading succeeds instead, it
// returns an empty string so the caller's comparison also fails and shows the wanted text.
std::string error_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  auto w = read_window_config(*v);
  EXPECT_FALSE(w) << text;
  return w ? std::string() : w.error();
}

// A record that names only a label takes every other field's default: an app-relative index.html,
// 800 by 600, every boolean at its default, and every optional value empty.
TEST(WindowRecord, OnlyALabelGivesTheWhenAbsentColumn) {
  const WindowConfig w = read(R"({"label": "other"})");
  EXPECT_EQ(w.label, "other");
  EXPECT_TRUE(w.create);
  EXPECT_FALSE(w.url.is_external());
  EXPECT_EQ(w.url.app_path, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_FALSE(w.minWidth || w.minHeight || w.maxWidth || w.maxHeight || w.x || w.y);
  EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.resizable);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable && w.shadow && w.dragDropEnabled);
  EXPECT_TRUE(w.allowLinkPreview && w.generalAutofillEnabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.alwaysOnTop);
  EXPECT_FALSE(w.alwaysOnBottom || w.skipTaskbar || w.incognito || w.useHttpsScheme);
  EXPECT_FALSE(w.javascriptDisabled || w.zoomHotkeysEnabled || w.browserExtensionsEnabled);
  EXPECT_EQ(w.title, default_window_title);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Visible);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::Default);
  EXPECT_FALSE(w.theme || w.devtools || w.backgroundColor || w.proxyUrl || w.parent);
  EXPECT_FALSE(w.preventOverflow || w.windowEffects || w.dataStoreIdentifier);

  // The same record with the label too left out, and the reader's defaults as a whole.
  WindowConfig expected;
  expected.label = "other";
  EXPECT_EQ(w, expected);
  // An empty object reads as a default-constructed WindowConfig, label included.
  EXPECT_EQ(read("{}"), WindowConfig{});
}

// One record carrying a value of every kind. The read succeeds even though it has a null userAgent
// and a key the reader does not know.
TEST(WindowRecord, ReadsEveryValueForm) {
  const WindowConfig w = read(R"({
    "label": "editor", "url": "https://studio.vexa.invalid/dashboard", "width": 1024.5,
    "height": 700, "minWidth": 400, "maxHeight": 2000, "x": -10, "y": 20,
    "preventOverflow": {"width": 8, "height": 4}, "title": "T", "center": true,
    "theme": "dark", "titleBarStyle": "OVERLAY", "trafficLightPosition": {"x": 1, "y": 2},
    "backgroundColor": "#0a0a0aff", "backgroundThrottling": "suspend",
    "scrollBarStyle": "fluentOverlay", "devtools": false, "proxyUrl": "http://127.0.0.1:3128",
    "windowEffects": {"effects": ["blur"], "radius": 4},
    "dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],
    "userAgent": null, "unknownKey": 1})");
  EXPECT_EQ(w.label, "editor");
  ASSERT_TRUE(w.url.is_external());
  EXPECT_EQ(w.url.external->href(), "https://studio.vexa.invalid/dashboard");
  // A fractional width such as 1024.5 is kept as given, not rounded.
  EXPECT_EQ(w.width, 1024.5);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.minWidth, 400);
  EXPECT_EQ(w.maxHeight, 2000);
  EXPECT_EQ(w.x, -10);
  EXPECT_EQ(w.preventOverflow, PreventOverflow(Size{8, 4}));
  EXPECT_TRUE(w.center);
  EXPECT_EQ(w.theme, Theme::Dark);
  // The capitalised text "OVERLAY" still gives the Overlay style.
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Overlay);
  EXPECT_EQ(w.trafficLightPosition, (Position{1, 2}));
  // In "#0a0a0aff", each hex pair is one channel: 0a is 10 for red, green and blue, and ff is 255
  // for alpha.
  EXPECT_EQ(w.backgroundColor, (Color{10, 10, 10, 255}));
  EXPECT_EQ(w.backgroundThrottling, BackgroundThrottling::Suspend);
  EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::FluentOverlay);
  EXPECT_EQ(w.devtools, false);
  ASSERT_TRUE(w.proxyUrl);
  EXPECT_EQ(w.proxyUrl->port, 3128);
  ASSERT_TRUE(w.windowEffects);
  EXPECT_EQ(w.windowEffects->effects, std::vector<std::string>{"blur"});
  EXPECT_EQ(w.windowEffects->radius, 4);
  ASSERT_TRUE(w.dataStoreIdentifier);
  // The 16 array items are kept in order, so index 15 holds 15.
  EXPECT_EQ((*w.dataStoreIdentifier)[15], 15);
  EXPECT_FALSE(w.userAgent);
}

// The shorthand forms: a plain relative URL becomes the app path, true stands for the whole
// prevent-overflow setting, a three-item colour gets an alpha of 255, and hex digits may be any
// case, so "#FFfe00" gives 255, 254, 0.
TEST(WindowRecord, SmallerFormsOfItsValues) {
  // Each expected record starts from the defaults, so each case checks only the one field its text
  // sets.
  const std::pair<std::string_view, WindowConfig (*)()> cases[] = {
      {R"({"url": "sub/page.html"})",
       [] { WindowConfig w; w.url.app_path = "sub/page.html"; return w; }},
      {R"({"preventOverflow": true})",
       [] { WindowConfig w; w.preventOverflow = PreventOverflow(true); return w; }},
      {R"({"backgroundColor": [1, 2, 3]})",
       [] { WindowConfig w; w.backgroundColor = Color{1, 2, 3, 255}; return w; }},
      {R"({"backgroundColor": "#FFfe00"})",
       [] { WindowConfig w; w.backgroundColor = Color{255, 254, 0, 255}; return w; }},
      // Any text other than the two named styles is the standard one.
      {R"({"titleBarStyle": "Visible"})", [] { return WindowConfig{}; }},
      {R"({"titleBarStyle": "Transparent"})",
       [] { WindowConfig w; w.titleBarStyle = TitleBarStyle::Transparent; return w; }},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read(text), want());
  }
}

// Each rejection names the value that failed and the form that was expected.
TEST(WindowRecord, BadValuesNameTheProblem) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"width": "wide"})", "invalid type: string \"wide\", expected f64"},
      {R"({"visible": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"theme": "blue"})", "invalid value: string \"blue\", expected `light` or `dark`"},
      {R"({"backgroundThrottling": "off"})",
       "invalid value: string \"off\", expected `disabled`, `suspend` or `throttle`"},
      {R"({"backgroundColor": "#12345"})",
       "invalid value: string \"#12345\", expected a colour \"#rrggbb\", \"#rrggbbaa\" or "
       "[r, g, b(, a)]"},
      {R"({"backgroundColor": [1, 2]})",
       "invalid length 2, expected a colour \"#rrggbb\", \"#rrggbbaa\" or [r, g, b(, a)]"},
      {R"({"backgroundColor": [1, 2, 300]})",
       "invalid value: integer `300`, expected u8"},
      {R"({"preventOverflow": {"width": 1}})", "missing field `height`"},
      {R"({"dataStoreIdentifier": [1, 2]})", "invalid length 2, expected an array of length 16"},
      {R"({"proxyUrl": "http://h:99999"})",
       "invalid value: string \"http://h:99999\", expected a URL: invalid port number"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_of(text), error);
  }
  // A JSON array instead of an object is refused; its error text is not checked here.
  auto v = json::parse("[]");
  ASSERT_TRUE(v);
  EXPECT_FALSE(read_window_config(*v));
}

// The main window's record equals the defaults except for its title, its 1280 by 820 size and its
// 960 by 600 minimum.
TEST(WindowRecord, TheMainWindowDiffersOnlyInTitleAndSizes) {
  WindowConfig expected;
  expected.title = "Vexa Studio";
  expected.width = 1280;
  expected.height = 820;
  expected.minWidth = 960;
  expected.minHeight = 600;
  EXPECT_EQ(main_window_config(), expected);
}

}  // namespace
}  // namespace vx::config
