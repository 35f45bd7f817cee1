/*
 * Teaches the JSON reader the configuration's window types and builds the WindowConfig record.
 * Each Reader specialisation turns a json::Value into one type: plain texts for URLs and named
 * choices, records of required or defaultable fields for sizes, positions and window effects, and
 * special forms for colours and overflow margins. read_record and read_value reach these types
 * through the specialisations. WindowConfig::record pairs every key with its member,
 * read_window_config applies that record to an object, and main_window_config gives the main
 * window's starting values.
 */
#include "config/window.hpp"

#include <array>

namespace vx::json {

using vx::Url;

template <>
struct Reader<Url> {
  // A text is read first and then parsed; the parser's own message follows "a URL: " in the
  // expected-value text, so the reason for the failure is kept.
  static Result<Url> read(const Value& v) {
    auto text = read_text(v);
    if (!text) return fail(std::move(text.error()));
    auto url = vx::parse_url(*text);
    if (!url) return fail(invalid_value(v, "a URL: " + url.error()));
    return url;
  }
};

template <>
struct Reader<config::WindowUrl> {
  // A text with a scheme is a full address; anything else is a path of the application.
  static Result<config::WindowUrl> read(const Value& v) {
    auto text = read_text(v);
    if (!text) return fail(std::move(text.error()));
    config::WindowUrl out;
    if (auto url = vx::parse_url(*text)) {
      // Clearing app_path leaves the result purely external, whatever a default-constructed
      // WindowUrl holds there.
      out.app_path.clear();
      out.external = std::move(*url);
    } else {
      out.app_path = std::move(*text);
    }
    return out;
  }
};

template <>
struct Reader<config::Size> {
  static Result<config::Size> read(const Value& v) {
    // Both dimensions are required; the field table and record are built once, on the first call.
    static constexpr std::array<Field<config::Size>, 2> fields{{
        {"height", Absent::Required, member<&config::Size::height>},
        {"width", Absent::Required, member<&config::Size::width>},
    }};
    static const Record<config::Size> rec{"struct Size", fields};
    return read_record(v, rec);
  }
};

template <>
struct Reader<config::Position> {
  static Result<config::Position> read(const Value& v) {
    static constexpr std::array<Field<config::Position>, 2> fields{{
        {"x", Absent::Required, member<&config::Position::x>},
        {"y", Absent::Required, member<&config::Position::y>},
    }};
    static const Record<config::Position> rec{"struct Position", fields};
    // As with Size, both coordinates must be present.
    return read_record(v, rec);
  }
};

template <>
struct Reader<config::PreventOverflow> {
  static Result<config::PreventOverflow> read(const Value& v) {
    // A boolean is kept as it is; an object is read as a Size margin and its errors are passed on,
    // so {"width": 8} fails because height is missing.
    if (v.is_boolean()) return config::PreventOverflow{v.get<bool>()};
    if (v.is_object()) {
      auto margin = read_value<config::Size>(v);
      if (!margin) return fail(std::move(margin.error()));
      return config::PreventOverflow{*margin};
    }
    return fail(invalid_type(v, "a boolean or a margin with width and height"));
  }
};

template <>
struct Reader<config::Color> {
  static Result<config::Color> read(const Value& v) {
    const std::string_view expected = "a colour \"#rrggbb\", \"#rrggbbaa\" or [r, g, b(, a)]";
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      // Only 7 or 9 characters starting with '#' pass; the hex digits may be either case.
      if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return fail(invalid_value(v, expected));
      std::array<std::uint8_t, 4> c{0, 0, 0, 255};
      // The pairs at 1, 3, 5 and 7 go to channels i / 2 = 0, 1, 2, 3, each built as high digit ×
      // 16 + low digit; alpha stays 255 unless given. "#ff8000" gives 255, 128, 0, 255.
      for (std::size_t i = 1; i < s.size(); i += 2) {
        int byte = 0;
        for (char h : s.substr(i, 2)) {
          int d;
          if (h >= '0' && h <= '9') d = h - '0';
          else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
          else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
          else return fail(invalid_value(v, expected));
          byte = byte * 16 + d;
        }
        c[i / 2] = static_cast<std::uint8_t>(byte);
      }
      return config::Color{c[0], c[1], c[2], c[3]};
    }
    if (v.is_array()) {
      // An array needs three or four elements, each read by read_u8, whose error is returned as it
      // is; [10, 20, 30] gives alpha 255.
      if (v.size() != 3 && v.size() != 4) return fail(invalid_length(v.size(), expected));
      std::array<std::uint8_t, 4> c{0, 0, 0, 255};
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto b = read_u8(v[i]);
        if (!b) return fail(std::move(b.error()));
        c[i] = *b;
      }
      return config::Color{c[0], c[1], c[2], c[3]};
    }
    return fail(invalid_type(v, expected));
  }
};

// A text naming one of a fixed set of values.
template <class E, std::size_t N>
Result<E> read_choice(const Value& v, const std::array<std::pair<std::string_view, E>, N>& table,
                      std::string_view expected) {
  // Compares the whole text case-sensitively against each name in table order and returns the
  // first match, so "Dark" is not a theme.
  auto text = read_text(v);
  if (!text) return fail(std::move(text.error()));
  for (const auto& [name, value] : table)
    if (name == *text) return value;
  return fail(invalid_value(v, expected));
}

template <>
struct Reader<config::Theme> {
  static Result<config::Theme> read(const Value& v) {
    static constexpr std::array<std::pair<std::string_view, config::Theme>, 2> table{{
        {"light", config::Theme::Light},
        {"dark", config::Theme::Dark},
    }};
    // The third argument is the expected-value text used when no name matches.
    return read_choice(v, table, "`light` or `dark`");
  }
};

template <>
struct Reader<config::BackgroundThrottling> {
  static Result<config::BackgroundThrottling> read(const Value& v) {
    static constexpr std::array<std::pair<std::string_view, config::BackgroundThrottling>, 3>
        table{{
            {"disabled", config::BackgroundThrottling::Disabled},
            {"suspend", config::BackgroundThrottling::Suspend},
            {"throttle", config::BackgroundThrottling::Throttle},
        }};
    return read_choice(v, table, "`disabled`, `suspend` or `throttle`");
  }
};

template <>
struct Reader<config::ScrollBarStyle> {
  static Result<config::ScrollBarStyle> read(const Value& v) {
    static constexpr std::array<std::pair<std::string_view, config::ScrollBarStyle>, 2> table{{
        {"default", config::ScrollBarStyle::Default},
        {"fluentOverlay", config::ScrollBarStyle::FluentOverlay},
    }};
    // The name must match exactly, so "fluentoverlay" fails.
    return read_choice(v, table, "`default` or `fluentOverlay`");
  }
};

template <>
struct Reader<config::TitleBarStyle> {
  // Any text that is neither "transparent" nor "overlay" (in any case) is the standard style.
  static Result<config::TitleBarStyle> read(const Value& v) {
    auto text = read_text(v);
    if (!text) return fail(std::move(text.error()));
    std::string lower;
    // Only ASCII letters are lowered, so "OVERLAY" is Overlay and "unknown" is Visible; a value
    // that is not text still fails above.
    for (char c : *text) lower.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
    if (lower == "transparent") return config::TitleBarStyle::Transparent;
    if (lower == "overlay") return config::TitleBarStyle::Overlay;
    return config::TitleBarStyle::Visible;
  }
};

template <>
struct Reader<config::WindowEffects> {
  static Result<config::WindowEffects> read(const Value& v) {
    using W = config::WindowEffects;
    // Only "effects" must be present; color, radius and state keep their defaults when absent.
    static constexpr std::array<Field<W>, 4> fields{{
        {"color", Absent::Default, member<&W::color>},
        {"effects", Absent::Required, member<&W::effects>},
        {"radius", Absent::Default, member<&W::radius>},
        {"state", Absent::Default, member<&W::state>},
    }};
    static const Record<W> rec{"struct WindowEffectsConfig", fields};
    return read_record(v, rec);
  }
};

template <>
struct Reader<std::array<std::uint8_t, 16>> {
  static Result<std::array<std::uint8_t, 16>> read(const Value& v) {
    // Reads bytes of any length first and then requires exactly 16, so a 15-element array fails
    // with a length error rather than an element error.
    auto bytes = read_value<std::vector<std::uint8_t>>(v);
    if (!bytes) return fail(std::move(bytes.error()));
    if (bytes->size() != 16) return fail(invalid_length(bytes->size(), "an array of length 16"));
    std::array<std::uint8_t, 16> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
};

}  // namespace vx::json

namespace vx::config {

// The record is built once on the first call and returned by reference, so every read shares the
// same table of 61 keys, each named by the camelCase key of the stored object.
const json::Record<WindowConfig>& WindowConfig::record() {
  using W = WindowConfig;
  using json::member;
  constexpr auto D = json::Absent::Default;
  // Every key may be left out: the member's initialiser is its "when absent" value.
  static constexpr std::array<json::Field<W>, 61> fields{{
      {"label", D, member<&W::label>},
      {"create", D, member<&W::create>},
      {"url", D, member<&W::url>},
      {"userAgent", D, member<&W::userAgent>},
      {"dragDropEnabled", D, member<&W::dragDropEnabled>},
      {"center", D, member<&W::center>},
      {"x", D, member<&W::x>},
      {"y", D, member<&W::y>},
      {"width", D, member<&W::width>},
      {"height", D, member<&W::height>},
      {"minWidth", D, member<&W::minWidth>},
      {"minHeight", D, member<&W::minHeight>},
      {"maxWidth", D, member<&W::maxWidth>},
      {"maxHeight", D, member<&W::maxHeight>},
      {"preventOverflow", D, member<&W::preventOverflow>},
      {"resizable", D, member<&W::resizable>},
      {"maximizable", D, member<&W::maximizable>},
      {"minimizable", D, member<&W::minimizable>},
      {"closable", D, member<&W::closable>},
      {"title", D, member<&W::title>},
      {"fullscreen", D, member<&W::fullscreen>},
      {"focus", D, member<&W::focus>},
      {"focusable", D, member<&W::focusable>},
      {"transparent", D, member<&W::transparent>},
      {"maximized", D, member<&W::maximized>},
      {"visible", D, member<&W::visible>},
      {"decorations", D, member<&W::decorations>},
      {"alwaysOnBottom", D, member<&W::alwaysOnBottom>},
      {"alwaysOnTop", D, member<&W::alwaysOnTop>},
      {"visibleOnAllWorkspaces", D, member<&W::visibleOnAllWorkspaces>},
      {"contentProtected", D, member<&W::contentProtected>},
      {"skipTaskbar", D, member<&W::skipTaskbar>},
      {"windowClassname", D, member<&W::windowClassname>},
      {"theme", D, member<&W::theme>},
      {"titleBarStyle", D, member<&W::titleBarStyle>},
      {"trafficLightPosition", D, member<&W::trafficLightPosition>},
      {"hiddenTitle", D, member<&W::hiddenTitle>},
      {"acceptFirstMouse", D, member<&W::acceptFirstMouse>},
      {"tabbingIdentifier", D, member<&W::tabbingIdentifier>},
      {"additionalBrowserArgs", D, member<&W::additionalBrowserArgs>},
      {"shadow", D, member<&W::shadow>},
      {"windowEffects", D, member<&W::windowEffects>},
      {"incognito", D, member<&W::incognito>},
      {"parent", D, member<&W::parent>},
      {"proxyUrl", D, member<&W::proxyUrl>},
      {"zoomHotkeysEnabled", D, member<&W::zoomHotkeysEnabled>},
      {"browserExtensionsEnabled", D, member<&W::browserExtensionsEnabled>},
      {"useHttpsScheme", D, member<&W::useHttpsScheme>},
      {"devtools", D, member<&W::devtools>},
      {"backgroundColor", D, member<&W::backgroundColor>},
      {"backgroundThrottling", D, member<&W::backgroundThrottling>},
      {"javascriptDisabled", D, member<&W::javascriptDisabled>},
      {"allowLinkPreview", D, member<&W::allowLinkPreview>},
      {"disableInputAccessoryView", D, member<&W::disableInputAccessoryView>},
      {"dataDirectory", D, member<&W::dataDirectory>},
      {"dataStoreIdentifier", D, member<&W::dataStoreIdentifier>},
      {"scrollBarStyle", D, member<&W::scrollBarStyle>},
      {"activityName", D, member<&W::activityName>},
      {"createdByActivityName", D, member<&W::createdByActivityName>},
      {"requestedBySceneIdentifier", D, member<&W::requestedBySceneIdentifier>},
      {"generalAutofillEnabled", D, member<&W::generalAutofillEnabled>},
  }};
  static const json::Record<W> rec{"struct WindowConfig", fields};
  return rec;
}

Result<WindowConfig> read_window_config(const json::Value& record) {
  // The object check comes first, so any other value fails with "struct WindowConfig" as the
  // expected type; the object itself goes to read_record with the shared record.
  if (!record.is_object()) return fail(json::invalid_type(record, "struct WindowConfig"));
  return json::read_record(record, WindowConfig::record());
}

WindowConfig main_window_config() {
  // Starts from the member initialisers and sets only the main window's label, boot URL, title,
  // size and minimum size; everything else keeps its default.
  WindowConfig w;
  w.label = "main";
  w.url = WindowUrl{};  // the boot page, "index.html" on the application's own origin
  w.title = "Vexa Studio";
  w.width = 1280;
  w.height = 820;
  w.minWidth = 960;
  w.minHeight = 600;
  return w;
}

}  // namespace vx::config
