/*
 * Builds the built-in command plugins the pages call over the bridge, plus the shell, dialog and
 * updater components. Each plugin starts from named_plugin and gets CommandSpec rows made by
 * command<&fn>(name, ..., names), whose name list matches the function's parameters in order.
 * add_unsupported then records, for manifest commands the plugin has no row for, that they answer
 * not_supported. json::Reader specialisations turn argument JSON into the small local types the
 * handlers take, and the window fact commands are generated at compile time from one table, one
 * command per row.
 */
#include "framework/core_commands.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <initializer_list>

#include "framework/backend.hpp"
#include "config/origins.hpp"
#include "config/policy/manifest.hpp"
#include "framework/events.hpp"
#include "json/write.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace vx::framework {

namespace {

namespace fs = std::filesystem;

// Answered as is by plugin:app|framework_version.
constexpr std::string_view framework_version = "0.1.0";

// Which of a component's manifest commands that it does not implement answer `not_supported`:
// of a core kind those its default set grants (the others stay unknown), of a registered
// component every one its manifest names.
enum class Unsupported { Granted, Every };

// Walks each manifest source whose key equals manifest_key, over its commands and alias names
// alike. Under Granted a name is skipped unless "allow-" plus its permission suffix is in the
// source's default set. A remaining name goes into p.unsupported unless p already has a row named
// exactly "plugin:<p.name>|<name>"; for p.name "path" and name "join" the row "plugin:path|join"
// exists, so nothing is added.
void add_unsupported(Plugin& p, std::string_view manifest_key, Unsupported which) {
  const std::string prefix = "plugin:" + p.name + "|";
  auto has_row = [&](std::string_view name) {
    return std::ranges::any_of(p.commands, [&](const CommandSpec& c) {
      // The size test makes prefix and suffix meet exactly, so "plugin:app|bundle_name" does not
      // count as a row for "name".
      return c.name.size() == prefix.size() + name.size() && c.name.starts_with(prefix) &&
             c.name.ends_with(name);
    });
  };
  for (const config::ManifestSource& src : config::manifest_sources()) {
    if (src.key != manifest_key) continue;
    auto answer = [&](std::string_view name) {
      const std::string allow = "allow-" + config::permission_suffix(name);
      if (which == Unsupported::Granted && std::ranges::find(src.default_set, allow) ==
                                               src.default_set.end())
        return;
      if (!has_row(name)) p.unsupported.emplace(name);
    };
    for (std::string_view command : src.commands) answer(command);
    for (const config::ManifestAlias& alias : src.aliases) answer(alias.name);
  }
}

void add_core_unsupported(Plugin& p) {
  // Core manifests are keyed "core:<name>", e.g. "core:event"; only commands the default set
  // grants get a not_supported answer.
  add_unsupported(p, "core:" + p.name, Unsupported::Granted);
}

// A JSON value handed on as it came (an event's payload), written again as JSON text.
struct JsonText {
  std::string text;
};

// Where an emit_to goes: a label, or every web view for the kinds that name no one.
struct EmitTarget {
  // Empty means every web view.
  std::optional<std::string> label;
};

// The id of a listener or resource: a whole number a double holds exactly.
struct Id {
  // At most 2^53 - 1 once read through its Reader.
  std::uint64_t value;
};

struct ExecuteOptions {
  bool sidecar = false;
};

}  // namespace
}  // namespace vx::framework

namespace vx::json {

template <>
struct Reader<framework::JsonText> {
  static Result<framework::JsonText> read(const Value& v) {
    // Written compactly (indent -1) without escaping to ASCII; invalid UTF-8 is replaced rather
    // than thrown on, so any scanned value can be passed on.
    return framework::JsonText{v.dump(-1, ' ', false, Value::error_handler_t::replace)};
  }
};

template <>
struct Reader<framework::EmitTarget> {
  // A string is the label itself. An object with no kind or kind "Any" or "App" means everyone;
  // any other kind takes its "label" field, an empty string when absent. Every other JSON type
  // also means everyone, so {"kind":"X","label":"main"} targets "main" but 5 targets all.
  static Result<framework::EmitTarget> read(const Value& target) {
    if (target.is_string()) return framework::EmitTarget{target.get<std::string>()};
    if (target.is_object()) {
      const auto kind = target.value("kind", std::string("Any"));
      if (kind == "Any" || kind == "App") return framework::EmitTarget{};
      return framework::EmitTarget{target.value("label", std::string())};
    }
    return framework::EmitTarget{};
  }
};

template <>
struct Reader<framework::Id> {
  // Read as a double and kept only if non-negative, whole and at most 2^53 - 1, the last integer a
  // double holds without gaps. NaN fails because !(NaN >= 0) is true; 3.0 gives 3, while 3.5 and
  // -1 fail.
  static Result<framework::Id> read(const Value& v) {
    auto d = read_value<double>(v);
    if (!d) return fail(std::move(d.error()));
    if (!(*d >= 0) || *d > 9007199254740991.0 || std::floor(*d) != *d)
      return fail("expected an integer id");
    return framework::Id{static_cast<std::uint64_t>(*d)};
  }
};

template <>
struct Reader<framework::ExecuteOptions> {
  // A missing or null "sidecar" leaves false, a non-boolean fails, and other keys are ignored.
  static Result<framework::ExecuteOptions> read(const Value& options) {
    if (!options.is_object()) return fail("expected an object");
    framework::ExecuteOptions o;
    const auto it = options.find("sidecar");
    if (it != options.end() && !it->is_null()) {
      if (!it->is_boolean()) return fail("sidecar must be a boolean");
      o.sidecar = it->get<bool>();
    }
    return o;
  }
};

}  // namespace vx::json

namespace vx::framework {

namespace {

using enum Kind;
using enum Lane;

// A call without a label acts on the window labelled "main".
std::string label_or_main(const std::optional<std::string>& label) {
  return label.value_or("main");
}

json::Out size_json(PixelSize s) { return json::Out{{"width", s.width}, {"height", s.height}}; }
json::Out position_json(PixelPosition p) { return json::Out{{"x", p.x}, {"y", p.y}}; }

// An absent monitor is JSON null; an unknown name is null inside the object, and the work area
// nests its own position and size.
json::Out monitor_json(const std::optional<MonitorFacts>& m) {
  if (!m) return json::Out(nullptr);
  json::Out o;
  o["name"] = m->name ? json::Out(*m->name) : json::Out(nullptr);
  o["size"] = size_json(m->size);
  o["position"] = position_json(m->position);
  o["workArea"] = json::Out{{"position", position_json(m->work_position)},
                            {"size", size_json(m->work_size)}};
  o["scaleFactor"] = m->scale_factor;
  return o;
}

// ---- event -----------------------------------------------------------------------------------

Result<std::uint64_t> event_listen(Application& app, CallSite& site, std::string event,
                                   std::uint32_t handler) {
  // The listener is tied to the calling web view; the id returned is the one unlisten later takes.
  return app.listeners().listen(std::move(event), site.webview, handler);
}

Result<Null> event_unlisten(Application& app, std::string event, Id id) {
  // Stopping twice is no error: the page only wants the handler gone.
  app.listeners().unlisten(event, id.value);
  return Null{};
}

std::string payload_text(const std::optional<JsonText>& payload) {
  // A missing payload goes out as the JSON text null, so listeners always get valid JSON.
  return payload ? payload->text : std::string("null");
}

Result<Null> event_emit(Application& app, std::string event, std::optional<JsonText> payload) {
  app.emit(event, payload_text(payload));
  return Null{};
}

Result<Null> event_emit_to(Application& app, std::string event,
                           std::optional<EmitTarget> target, std::optional<JsonText> payload) {
  const std::string text = payload_text(payload);
  // Only a target with a label narrows delivery; no target, or a broadcast kind, goes to every web
  // view.
  if (target && target->label) app.emit_to(*target->label, event, text);
  else app.emit(event, text);
  return Null{};
}

Plugin event_plugin() {
  Plugin p = named_plugin("event");
  p.commands = {
      command<&event_listen>("plugin:event|listen", Sync, Framework,
                             {"application", "site", "event", "handler"}),
      command<&event_unlisten>("plugin:event|unlisten", Sync, Framework,
                               {"application", "event", "eventId"}),
      command<&event_emit>("plugin:event|emit", Sync, Framework,
                           {"application", "event", "payload"}),
      command<&event_emit_to>("plugin:event|emit_to", Sync, Framework,
                              {"application", "event", "target", "payload"}),
  };
  return p;
}

// ---- app -------------------------------------------------------------------------------------

Result<std::string> app_name(Application& app) { return app.context().package_info.name; }
Result<std::string> app_version(Application& app) {
  return app.context().package_info.version.text();
}
Result<std::string> app_identifier(Application& app) { return app.context().config.identifier; }
// Not installed from a package the shell knows of; phone and tablet notions likewise.
Result<Null> nothing() { return Null{}; }
Result<std::string> app_framework_version() { return std::string(framework_version); }
// Answers true unconditionally.
Result<bool> app_multiple_windows() { return true; }

Plugin app_plugin() {
  Plugin p = named_plugin("app");
  p.commands = {
      command<&app_name>("plugin:app|name", Sync, Framework, {"application"}),
      command<&app_version>("plugin:app|version", Sync, Framework, {"application"}),
      command<&app_identifier>("plugin:app|identifier", Sync, Framework, {"application"}),
      command<&nothing>("plugin:app|bundle_type", Sync, Framework, {}),
      command<&app_framework_version>("plugin:app|framework_version", Sync, Framework, {}),
      command<&app_multiple_windows>("plugin:app|supports_multiple_windows", Sync, Framework,
                                     {}),
  };
  return p;
}

// ---- path ------------------------------------------------------------------------------------

Result<fs::path> base_directory(std::uint32_t directory, const std::string& key) {
  // Only these four codes resolve; any other fails with a not_supported error built from the
  // command key and the code, e.g. "... for directory 3".
  switch (directory) {
    case 11:  // Resource
      return platform::executable_dir();
    case 12:  // Temp
      return platform::temp_dir();
    case 14:  // AppData
    case 15:  // AppLocalData
      // Both data codes share one folder.
      return platform::app_data_dir();
    default:
      return fail(not_supported(key + " for directory " + std::to_string(directory)));
  }
}

Result<std::string> path_resolve_directory(std::uint32_t directory,
                                           std::optional<std::string> path) {
  auto base = base_directory(directory, "plugin:path|resolve_directory");
  if (!base) return fail(std::move(base.error()));
  fs::path out = *base;
  // With no path the base itself is returned; an absolute path replaces the base, since operator/=
  // with an absolute right side discards the left.
  if (path) out /= *path;
  return out.string();
}

Result<std::string> path_basename(std::string path, std::optional<std::string> ext) {
  // Normalising keeps a trailing separator, so "a/b/" has an empty filename and the parent's name
  // "b" is used instead.
  std::string name = fs::path(path).lexically_normal().filename().string();
  if (name.empty()) name = fs::path(path).lexically_normal().parent_path().filename().string();
  // "/" has no name either way and fails here.
  if (name.empty()) return fail("the path has no final component");
  // Stripped only when the name is longer than the suffix: "x.txt" with ".txt" gives "x", while
  // ".txt" stays whole.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
    name.resize(name.size() - ext->size());
  return name;
}

Result<std::string> path_dirname(std::string path) {
  // Not normalised first: "file" has no parent and fails, while "/a" gives "/".
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return fail("the path has no parent");
  return parent.string();
}

Result<std::string> path_extname(std::string path) {
  // extension() keeps the dot, so a bare "." or no extension is shorter than two and fails;
  // "a.tar.gz" gives "gz".
  std::string ext = fs::path(path).extension().string();
  if (ext.size() < 2) return fail("the path has no extension");
  return ext.substr(1);
}

Result<bool> path_is_absolute(std::string path) { return fs::path(path).is_absolute(); }

Result<std::string> path_join(std::vector<std::string> paths) {
  fs::path out;
  // An absolute part restarts the result: ["a", "/b", "c"] gives "/b/c".
  for (const auto& part : paths) out /= part;
  return out.string();
}

std::string without_trailing_slash(std::string text) {
  // The root "/" stays whole; any longer text loses one trailing slash, which lexically_normal
  // keeps for "a/b/".
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

Result<std::string> path_normalize(std::string path) {
  return without_trailing_slash(fs::path(path).lexically_normal().string());
}

Result<std::string> path_resolve(std::vector<std::string> paths) {
  std::error_code ec;
  // If the working directory cannot be read, ec is set and out starts empty, so relative parts
  // stay relative.
  fs::path out = fs::current_path(ec);
  for (const auto& part : paths) out /= part;
  return without_trailing_slash(out.lexically_normal().string());
}

Plugin path_plugin() {
  Plugin p = named_plugin("path");
  p.commands = {
      command<&path_resolve_directory>("plugin:path|resolve_directory", Sync, Framework,
                                       {"directory", "path"}),
      command<&path_basename>("plugin:path|basename", Sync, Framework, {"path", "ext"}),
      command<&path_dirname>("plugin:path|dirname", Sync, Framework, {"path"}),
      command<&path_extname>("plugin:path|extname", Sync, Framework, {"path"}),
      command<&path_is_absolute>("plugin:path|is_absolute", Sync, Framework, {"path"}),
      command<&path_join>("plugin:path|join", Sync, Framework, {"paths"}),
      command<&path_normalize>("plugin:path|normalize", Sync, Framework, {"path"}),
      command<&path_resolve>("plugin:path|resolve", Sync, Framework, {"paths"}),
  };
  return p;
}

// ---- window and webview ----------------------------------------------------------------------

using FactRead = json::Out (*)(const WindowFacts&);

struct FactRow {
  std::string_view name;
  FactRead read;
};

// Captureless lambdas convert to FactRead, and the table is constexpr so window_fact_key can read
// its names at compile time; a row's position is its index I.
constexpr FactRow window_fact_rows[] = {
    {"title", [](const WindowFacts& f) { return json::Out(f.title); }},
    {"inner_size", [](const WindowFacts& f) { return size_json(f.inner_size); }},
    {"outer_size", [](const WindowFacts& f) { return size_json(f.outer_size); }},
    {"inner_position", [](const WindowFacts& f) { return position_json(f.inner_position); }},
    {"outer_position", [](const WindowFacts& f) { return position_json(f.outer_position); }},
    {"scale_factor", [](const WindowFacts& f) { return json::Out(f.scale_factor); }},
    {"is_maximized", [](const WindowFacts& f) { return json::Out(f.maximized); }},
    {"is_minimized", [](const WindowFacts& f) { return json::Out(f.minimized); }},
    {"is_fullscreen", [](const WindowFacts& f) { return json::Out(f.fullscreen); }},
    {"is_focused", [](const WindowFacts& f) { return json::Out(f.focused); }},
    {"is_decorated", [](const WindowFacts& f) { return json::Out(f.decorated); }},
    {"is_resizable", [](const WindowFacts& f) { return json::Out(f.resizable); }},
    {"is_visible", [](const WindowFacts& f) { return json::Out(f.visible); }},
    {"is_closable", [](const WindowFacts& f) { return json::Out(f.closable); }},
    {"is_enabled", [](const WindowFacts& f) { return json::Out(f.enabled); }},
    {"is_maximizable", [](const WindowFacts& f) { return json::Out(f.maximizable); }},
    {"is_minimizable", [](const WindowFacts& f) { return json::Out(f.minimizable); }},
    {"is_always_on_top", [](const WindowFacts& f) { return json::Out(f.always_on_top); }},
    {"theme",
     [](const WindowFacts& f) { return f.theme ? json::Out(*f.theme) : json::Out(nullptr); }},
};

// One instantiation per row; the facts are fetched on each call, and an unknown label fails before
// the row's reader runs.
template <std::size_t I>
Result<json::Out> window_fact(Application& app, std::optional<std::string> label) {
  const std::string name = label_or_main(label);
  auto facts = app.backend().window_facts(name);
  if (!facts) return fail("window not found: " + name);
  return window_fact_rows[I].read(*facts);
}

// The command names of the fact rows, which outlive the table.
template <std::size_t I>
constexpr auto window_fact_key = [] {
  constexpr std::string_view prefix = "plugin:window|";
  constexpr std::string_view name = window_fact_rows[I].name;
  // No terminating zero is stored, so a key is read by data() and size(), as add_window_facts
  // does; row 0 gives "plugin:window|title", 14 + 5 = 19 characters.
  std::array<char, prefix.size() + name.size()> key{};
  std::ranges::copy(prefix, key.begin());
  std::ranges::copy(name, key.begin() + prefix.size());
  return key;
}();

// The fold pushes one row per table entry in table order, each bound to window_fact<I> under
// window_fact_key<I>, all taking "application" and "label".
template <std::size_t... I>
void add_window_facts(Plugin& p, std::index_sequence<I...>) {
  (p.commands.push_back(command<&window_fact<I>>(
       std::string_view(window_fact_key<I>.data(), window_fact_key<I>.size()), Sync, Framework,
       {"application", "label"})),
   ...);
}

Result<json::Out> window_all(Application& app) {
  return json::to_out(app.backend().window_labels());
}
Result<json::Out> window_current_monitor(Application& app, std::optional<std::string> label) {
  return monitor_json(app.backend().monitor_of(label_or_main(label)));
}
Result<json::Out> window_primary_monitor(Application& app) {
  auto all = app.backend().monitors();
  // The first monitor the backend lists is reported as primary; with none the answer is null.
  return monitor_json(all.empty() ? std::nullopt : std::optional(all.front()));
}
Result<json::Out> window_monitors(Application& app) {
  json::Out list = json::Out::array();
  for (const auto& m : app.backend().monitors()) list.push_back(monitor_json(m));
  return list;
}
Result<json::Out> window_monitor_from_point(Application& app, double x, double y) {
  for (const auto& m : app.backend().monitors()) {
    // Bounds are half-open, so for a monitor at x 0 with width 1920, x 1919.5 is inside and x 1920
    // is not; the first match wins, and a point on no monitor gives null.
    if (x >= static_cast<double>(m.position.x) &&
        x < static_cast<double>(m.position.x + m.size.width) &&
        y >= static_cast<double>(m.position.y) &&
        y < static_cast<double>(m.position.y + m.size.height))
      return monitor_json(m);
  }
  return json::Out(nullptr);
}
Result<json::Out> window_cursor_position(Application& app) {
  auto pos = app.backend().cursor_position();
  if (!pos) return fail("the cursor position is not known");
  return position_json(*pos);
}
Result<Null> window_toggle_maximize(Application& app, std::optional<std::string> label) {
  const std::string name = label_or_main(label);
  // A false result means no window has that label.
  if (!app.backend().toggle_maximize(name)) return fail("window not found: " + name);
  return Null{};
}

Plugin window_plugin() {
  Plugin p = named_plugin("window");
  add_window_facts(p, std::make_index_sequence<std::size(window_fact_rows)>{});
  // Each row is copied out of the initialiser list and then moved in, after the fact rows.
  for (CommandSpec row : {
           command<&window_all>("plugin:window|get_all_windows", Sync, Framework,
                                {"application"}),
           command<&window_current_monitor>("plugin:window|current_monitor", Sync, Framework,
                                            {"application", "label"}),
           command<&window_primary_monitor>("plugin:window|primary_monitor", Sync, Framework,
                                            {"application"}),
           command<&window_monitors>("plugin:window|available_monitors", Sync, Framework,
                                     {"application"}),
           command<&window_monitor_from_point>("plugin:window|monitor_from_point", Sync,
                                               Framework, {"application", "x", "y"}),
           command<&window_cursor_position>("plugin:window|cursor_position", Sync, Framework,
                                            {"application"}),
           command<&window_toggle_maximize>("plugin:window|internal_toggle_maximize", Sync,
                                            Framework, {"application", "label"}),
           command<&nothing>("plugin:window|activity_name", Sync, Framework, {}),
           command<&nothing>("plugin:window|scene_identifier", Sync, Framework, {}),
       })
    p.commands.push_back(std::move(row));
  return p;
}

Result<json::Out> webview_all(Application& app) {
  json::Out list = json::Out::array();
  // One web view per window, reported under the window's own label.
  for (const auto& label : app.backend().window_labels())
    list.push_back(json::Out{{"label", label}, {"windowLabel", label}});
  return list;
}
Result<json::Out> webview_size(Application& app, std::optional<std::string> label) {
  const std::string name = label_or_main(label);
  auto size = app.backend().webview_size(name);
  if (!size) return fail("webview not found: " + name);
  return size_json(*size);
}
Result<json::Out> webview_position(Application& app, std::optional<std::string> label) {
  const std::string name = label_or_main(label);
  if (!app.backend().webview_size(name)) return fail("webview not found: " + name);
  // The label is checked first, so an unknown one fails like webview_size; a known one always
  // answers 0, 0.
  return position_json({});  // the web view fills its window
}

Plugin webview_plugin() {
  Plugin p = named_plugin("webview");
  p.commands = {
      command<&webview_all>("plugin:webview|get_all_webviews", Sync, Framework, {"application"}),
      command<&webview_size>("plugin:webview|webview_size", Sync, Framework,
                             {"application", "label"}),
      command<&webview_position>("plugin:webview|webview_position", Sync, Framework,
                                 {"application", "label"}),
  };
  return p;
}

// ---- resources -------------------------------------------------------------------------------

// Resource ids name objects a command handed out (images, menus); this layer hands out none.
Result<Null> resources_close(Id rid) {
  // Fails for every id once it has passed Id's integer check.
  return fail("no resource with id " + std::to_string(rid.value));
}

Plugin resources_plugin() {
  Plugin p = named_plugin("resources");
  p.commands = {command<&resources_close>("plugin:resources|close", Sync, Framework, {"rid"})};
  return p;
}

}  // namespace

// image, menu and tray get no command rows; add_core_unsupported then gives each one a
// not_supported answer for its default-granted commands.
std::vector<Plugin> core_plugins() {
  std::vector<Plugin> out;
  out.push_back(event_plugin());
  out.push_back(app_plugin());
  out.push_back(path_plugin());
  out.push_back(window_plugin());
  out.push_back(webview_plugin());
  for (const char* kind : {"image", "menu", "tray"}) out.push_back(named_plugin(kind));
  out.push_back(resources_plugin());
  // What the pages are granted and GTK has no feature for: the system back button's listeners
  // (only phones have one), the developer tools' toggle, images, menus and tray icons.
  for (Plugin& p : out) add_core_unsupported(p);
  return out;
}

// ---- the components run registers ---------------------------------------------------------------

namespace {

// Code and signal are each null when the child reported none.
json::Out completed_json(const platform::Completed& done) {
  json::Out o;
  o["code"] = done.code ? json::Out(*done.code) : json::Out(nullptr);
  o["signal"] = done.signal ? json::Out(*done.signal) : json::Out(nullptr);
  o["stdout"] = done.stdout_text;
  o["stderr"] = done.stderr_text;
  return o;
}

// Runs a program the call's scope allows, to completion, on a worker; one reply with its exit
// and both outputs. Only sidecars the configuration ships are started, from the program's own
// folder, never through a shell or PATH.
Result<json::Out> shell_execute(Application& app, CallSite& site, std::string program,
                                std::optional<std::vector<std::string>> args,
                                std::optional<ExecuteOptions> options) {
  const std::vector<std::string> arguments = args.value_or(std::vector<std::string>{});
  const bool sidecar = options && options->sidecar;
  // A call without a scope id has no scope and is refused below.
  const config::GrantScope* scope =
      site.scope_id ? app.context().authority.command_scope(*site.scope_id) : nullptr;
  const auto& shipped = app.context().config.external_binaries;
  // shell_execute_allows is told whether any arguments came with the call.
  const bool in_scope =
      scope && config::shell_execute_allows(*scope, program, sidecar, !arguments.empty());
  const bool ships = std::find(shipped.begin(), shipped.end(), program) != shipped.end();
  // All three must hold: the scope allows the call, the configuration ships the program, and the
  // call asks for a sidecar, so a plain program is refused even when its scope allows it. Each
  // refusal gives the same text.
  if (!in_scope || !ships || !sidecar)
    return fail("the program " + program + " is not allowed to run here");
  auto resources = app.handle().resource_dir();
  if (!resources) return fail(std::move(resources.error()));
  // Only the program's final component is passed on: "bin/tool" becomes "tool".
  auto cmd = platform::sidecar_command(*resources, fs::path(program).filename().string());
  if (!cmd) return fail(std::move(cmd.error()));
  cmd->add_args(arguments);
  // Waits until the child exits; a failure to start or wait becomes the call's error.
  auto done = platform::run_child_to_completion(*cmd);
  if (!done) return fail(std::move(done.error()));
  return completed_json(*done);
}

Result<Null> shell_open(Application& app, std::string path) {
  // Checked before the backend is asked to open anything.
  if (!config::launchable_address(path))
    return fail("the shell opens only web, mail and phone addresses: " + path);
  if (auto r = app.backend().open_uri(path); !r) return fail(std::move(r.error()));
  return Null{};
}

}  // namespace

Plugin shell_plugin() {
  Plugin p = named_plugin("shell");
  p.commands = {
      command<&shell_open>("plugin:shell|open", Sync, Framework, {"application", "path"}),
      command<&shell_execute>("plugin:shell|execute", Async, Framework,
                              {"application", "site", "program", "args", "options"}),
  };
  // Keyed by the bare name, and under Every each shell manifest command without a row answers
  // not_supported, granted or not.
  add_unsupported(p, p.name, Unsupported::Every);
  // Every child still running, the FFmpeg jobs' included, ends with the program.
  p.on_exit = [] { platform::kill_all_children(); };
  return p;
}

Plugin dialog_plugin() {
  Plugin p = named_plugin("dialog");
  // The program's own dialog commands reach GTK through App::dialogs().
  add_unsupported(p, p.name, Unsupported::Every);
  return p;
}

Plugin updater_plugin(UpdateComponentFactory make_component) {
  Plugin p = named_plugin("updater");
  // Settings are read first and their error fails the init; then the factory, skipped when empty,
  // may fail it too. Only after both is the settings state registered and filled, so it exists
  // only for a successful init.
  p.init = [make = std::move(make_component)](Application& app) -> Result<Null> {
    auto settings = config::updater_settings(app.context().config);
    if (!settings) return fail(std::move(settings.error()));
    if (make)
      if (auto r = make(app, *settings); !r) return r;
    // manage must come first: state<> is read and assigned on the next line.
    app.manage<config::UpdaterSettings>();
    *app.state<config::UpdaterSettings>() = std::move(*settings);
    return Null{};
  };
  add_unsupported(p, p.name, Unsupported::Every);
  return p;
}

}  // namespace vx::framework
