#include "framework/core_commands.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>

#include "framework/backend.hpp"
#include "config/origins.hpp"
#include "framework/events.hpp"
#include "json/write.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace vx::framework {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view framework_version = "0.1.0";

std::string key_of(std::string_view plugin, std::string_view name) {
  std::string k = "plugin:";
  k.append(plugin).append("|").append(name);
  return k;
}

// A command body: the reply's JSON, or the error text.
using Body = std::function<Result<json::Out>(PluginCall&, const std::string& key)>;

PluginCommand wrap(std::string key, Body body) {
  return [key = std::move(key), body = std::move(body)](PluginCall& call) {
    auto r = body(call, key);
    if (r) call.reply.ok(json::dump(*r));
    else call.reply.error(std::move(r.error()));
  };
}

void add(Plugin& p, std::string_view name, Body body) {
  p.commands.emplace(std::string(name), wrap(key_of(p.name, name), std::move(body)));
}

void add_unsupported(Plugin& p, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    p.commands.emplace(std::string(name), [key = key_of(p.name, name)](PluginCall& call) {
      call.reply.error(not_supported(key));
    });
  }
}

// A named argument that may be left out (or null): absent then.
const json::Value* optional_arg(const Payload& args, std::string_view name) {
  const json::Value* v = args.value();
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(std::string(name));
  if (it == v->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> label_arg(const Payload& args, const std::string& key) {
  if (!optional_arg(args, "label")) return std::string("main");
  return bind_arg<std::string>(args, key, "label");
}

Result<std::uint64_t> id_arg(const Payload& args, const std::string& key, std::string_view name) {
  auto v = bind_arg<double>(args, key, name);
  if (!v) return fail(std::move(v.error()));
  if (!(*v >= 0) || *v > 9007199254740991.0 || std::floor(*v) != *v)
    return fail(invalid_args(name, key, "expected an integer id"));
  return static_cast<std::uint64_t>(*v);
}

std::string json_text(const json::Value* v) {
  if (!v) return "null";
  return v->dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// Where an emit_to goes: a label, or every web view for the kinds that name no one.
std::optional<std::string> target_label(const json::Value& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    const auto kind = target.value("kind", std::string("Any"));
    if (kind == "Any" || kind == "App") return std::nullopt;
    return target.value("label", std::string());
  }
  return std::nullopt;
}

json::Out size_json(PixelSize s) { return json::Out{{"width", s.width}, {"height", s.height}}; }
json::Out position_json(PixelPosition p) { return json::Out{{"x", p.x}, {"y", p.y}}; }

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

Plugin event_plugin() {
  Plugin p{"event", {}, {}, {}};
  add(p, "listen", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto event = bind_arg<std::string>(c.args, key, "event");
    if (!event) return fail(std::move(event.error()));
    auto handler = bind_arg<std::uint32_t>(c.args, key, "handler");
    if (!handler) return fail(std::move(handler.error()));
    return json::Out(c.app.listeners().listen(std::move(*event), std::string(c.webview), *handler));
  });
  add(p, "unlisten", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto event = bind_arg<std::string>(c.args, key, "event");
    if (!event) return fail(std::move(event.error()));
    auto id = id_arg(c.args, key, "eventId");
    if (!id) return fail(std::move(id.error()));
    // Stopping twice is no error: the page only wants the handler gone.
    c.app.listeners().unlisten(*event, *id);
    return json::Out(nullptr);
  });
  add(p, "emit", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto event = bind_arg<std::string>(c.args, key, "event");
    if (!event) return fail(std::move(event.error()));
    c.app.emit(*event, json_text(optional_arg(c.args, "payload")));
    return json::Out(nullptr);
  });
  add(p, "emit_to", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto event = bind_arg<std::string>(c.args, key, "event");
    if (!event) return fail(std::move(event.error()));
    const json::Value* target = optional_arg(c.args, "target");
    const auto label = target ? target_label(*target) : std::nullopt;
    const std::string payload = json_text(optional_arg(c.args, "payload"));
    if (label) c.app.emit_to(*label, *event, payload);
    else c.app.emit(*event, payload);
    return json::Out(nullptr);
  });
  return p;
}

// ---- app -------------------------------------------------------------------------------------

Plugin app_plugin() {
  Plugin p{"app", {}, {}, {}};
  add(p, "name", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    return json::Out(c.app.context().package_info.name);
  });
  add(p, "version", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    return json::Out(c.app.context().package_info.version.text());
  });
  add(p, "identifier", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    return json::Out(c.app.context().config.identifier);
  });
  add(p, "bundle_type", [](PluginCall&, const std::string&) -> Result<json::Out> {
    return json::Out(nullptr);  // not installed from a package the shell knows of
  });
  add(p, "framework_version", [](PluginCall&, const std::string&) -> Result<json::Out> {
    return json::Out(std::string(framework_version));
  });
  add(p, "supports_multiple_windows", [](PluginCall&, const std::string&) -> Result<json::Out> {
    return json::Out(true);
  });
  // Listeners for the system back button, which only phones have.
  add_unsupported(p, {"register_listener", "remove_listener"});
  return p;
}

// ---- path ------------------------------------------------------------------------------------

Result<fs::path> base_directory(std::uint32_t directory, const std::string& key) {
  switch (directory) {
    case 11:  // Resource
      return platform::executable_dir();
    case 12:  // Temp
      return platform::temp_dir();
    case 14:  // AppData
    case 15:  // AppLocalData
      return platform::app_data_dir();
    default:
      return fail(not_supported(key + " for directory " + std::to_string(directory)));
  }
}

Plugin path_plugin() {
  Plugin p{"path", {}, {}, {}};
  add(p, "resolve_directory", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto directory = bind_arg<std::uint32_t>(c.args, key, "directory");
    if (!directory) return fail(std::move(directory.error()));
    auto base = base_directory(*directory, key);
    if (!base) return fail(std::move(base.error()));
    fs::path out = *base;
    if (const json::Value* sub = optional_arg(c.args, "path")) {
      auto text = bind_arg<std::string>(c.args, key, "path");
      if (!text) return fail(std::move(text.error()));
      (void)sub;
      out /= *text;
    }
    return json::Out(out.string());
  });
  add(p, "basename", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto path = bind_arg<std::string>(c.args, key, "path");
    if (!path) return fail(std::move(path.error()));
    std::string name = fs::path(*path).lexically_normal().filename().string();
    if (name.empty()) name = fs::path(*path).lexically_normal().parent_path().filename().string();
    if (name.empty()) return fail("the path has no final component");
    if (optional_arg(c.args, "ext")) {
      auto ext = bind_arg<std::string>(c.args, key, "ext");
      if (!ext) return fail(std::move(ext.error()));
      if (!ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
        name.resize(name.size() - ext->size());
    }
    return json::Out(name);
  });
  add(p, "dirname", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto path = bind_arg<std::string>(c.args, key, "path");
    if (!path) return fail(std::move(path.error()));
    fs::path parent = fs::path(*path).parent_path();
    if (parent.empty()) return fail("the path has no parent");
    return json::Out(parent.string());
  });
  add(p, "extname", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto path = bind_arg<std::string>(c.args, key, "path");
    if (!path) return fail(std::move(path.error()));
    std::string ext = fs::path(*path).extension().string();
    if (ext.size() < 2) return fail("the path has no extension");
    return json::Out(ext.substr(1));
  });
  add(p, "is_absolute", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto path = bind_arg<std::string>(c.args, key, "path");
    if (!path) return fail(std::move(path.error()));
    return json::Out(fs::path(*path).is_absolute());
  });
  add(p, "join", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto paths = bind_arg<std::vector<std::string>>(c.args, key, "paths");
    if (!paths) return fail(std::move(paths.error()));
    fs::path out;
    for (const auto& part : *paths) out /= part;
    return json::Out(out.string());
  });
  add(p, "normalize", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto path = bind_arg<std::string>(c.args, key, "path");
    if (!path) return fail(std::move(path.error()));
    std::string out = fs::path(*path).lexically_normal().string();
    if (out.size() > 1 && out.ends_with('/')) out.pop_back();
    return json::Out(out);
  });
  add(p, "resolve", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto paths = bind_arg<std::vector<std::string>>(c.args, key, "paths");
    if (!paths) return fail(std::move(paths.error()));
    std::error_code ec;
    fs::path out = fs::current_path(ec);
    for (const auto& part : *paths) out /= part;
    std::string text = out.lexically_normal().string();
    if (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return json::Out(text);
  });
  return p;
}

// ---- window and webview ----------------------------------------------------------------------

using FactRead = json::Out (*)(const WindowFacts&);

struct FactRow {
  std::string_view name;
  FactRead read;
};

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

Result<WindowFacts> facts_of(PluginCall& c, const std::string& key) {
  auto label = label_arg(c.args, key);
  if (!label) return fail(std::move(label.error()));
  auto facts = c.app.backend().window_facts(*label);
  if (!facts) return fail("window not found: " + *label);
  return *facts;
}

Plugin window_plugin() {
  Plugin p{"window", {}, {}, {}};
  for (const auto& row : window_fact_rows) {
    add(p, row.name, [read = row.read](PluginCall& c, const std::string& key) -> Result<json::Out> {
      auto facts = facts_of(c, key);
      if (!facts) return fail(std::move(facts.error()));
      return read(*facts);
    });
  }
  add(p, "get_all_windows", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    return json::to_out(c.app.backend().window_labels());
  });
  add(p, "current_monitor", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto label = label_arg(c.args, key);
    if (!label) return fail(std::move(label.error()));
    return monitor_json(c.app.backend().monitor_of(*label));
  });
  add(p, "primary_monitor", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    auto all = c.app.backend().monitors();
    return monitor_json(all.empty() ? std::nullopt : std::optional(all.front()));
  });
  add(p, "available_monitors", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    json::Out list = json::Out::array();
    for (const auto& m : c.app.backend().monitors()) list.push_back(monitor_json(m));
    return list;
  });
  add(p, "monitor_from_point", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto x = bind_arg<double>(c.args, key, "x");
    if (!x) return fail(std::move(x.error()));
    auto y = bind_arg<double>(c.args, key, "y");
    if (!y) return fail(std::move(y.error()));
    for (const auto& m : c.app.backend().monitors()) {
      if (*x >= static_cast<double>(m.position.x) &&
          *x < static_cast<double>(m.position.x + m.size.width) &&
          *y >= static_cast<double>(m.position.y) &&
          *y < static_cast<double>(m.position.y + m.size.height))
        return monitor_json(m);
    }
    return json::Out(nullptr);
  });
  add(p, "cursor_position", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    auto pos = c.app.backend().cursor_position();
    if (!pos) return fail("the cursor position is not known");
    return position_json(*pos);
  });
  add(p, "internal_toggle_maximize", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto label = label_arg(c.args, key);
    if (!label) return fail(std::move(label.error()));
    if (!c.app.backend().toggle_maximize(*label)) return fail("window not found: " + *label);
    return json::Out(nullptr);
  });
  // Phone and tablet notions: no such thing on a desktop.
  add(p, "activity_name", [](PluginCall&, const std::string&) -> Result<json::Out> {
    return json::Out(nullptr);
  });
  add(p, "scene_identifier", [](PluginCall&, const std::string&) -> Result<json::Out> {
    return json::Out(nullptr);
  });
  return p;
}

Plugin webview_plugin() {
  Plugin p{"webview", {}, {}, {}};
  add(p, "get_all_webviews", [](PluginCall& c, const std::string&) -> Result<json::Out> {
    json::Out list = json::Out::array();
    for (const auto& label : c.app.backend().window_labels())
      list.push_back(json::Out{{"label", label}, {"windowLabel", label}});
    return list;
  });
  add(p, "webview_size", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto label = label_arg(c.args, key);
    if (!label) return fail(std::move(label.error()));
    auto size = c.app.backend().webview_size(*label);
    if (!size) return fail("webview not found: " + *label);
    return size_json(*size);
  });
  add(p, "webview_position", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto label = label_arg(c.args, key);
    if (!label) return fail(std::move(label.error()));
    if (!c.app.backend().webview_size(*label)) return fail("webview not found: " + *label);
    return position_json({});  // the web view fills its window
  });
  add_unsupported(p, {"internal_toggle_devtools"});
  return p;
}

// ---- resources -------------------------------------------------------------------------------

// Resource ids name objects a command handed out (images, menus); this layer hands out none.
Plugin resources_plugin() {
  Plugin p{"resources", {}, {}, {}};
  add(p, "close", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto rid = id_arg(c.args, key, "rid");
    if (!rid) return fail(std::move(rid.error()));
    return fail("no resource with id " + std::to_string(*rid));
  });
  return p;
}

// ---- kinds without a GTK feature here -----------------------------------------------------------

Plugin unsupported_plugin(std::string name, std::initializer_list<std::string_view> commands) {
  Plugin p{std::move(name), {}, {}, {}};
  add_unsupported(p, commands);
  return p;
}

}  // namespace

std::vector<Plugin> core_plugins() {
  std::vector<Plugin> out;
  out.push_back(event_plugin());
  out.push_back(app_plugin());
  out.push_back(path_plugin());
  out.push_back(window_plugin());
  out.push_back(webview_plugin());
  out.push_back(unsupported_plugin("image", {"from_bytes", "from_path", "new", "rgba", "size"}));
  out.push_back(unsupported_plugin(
      "menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
               "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
               "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
               "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"}));
  out.push_back(unsupported_plugin(
      "tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}));
  out.push_back(resources_plugin());
  return out;
}

// ---- the components run registers ---------------------------------------------------------------

namespace {

constexpr std::string_view execute_key = "plugin:shell|execute";

struct ExecuteRequest {
  std::string program;
  std::vector<std::string> args;
  bool sidecar = false;
};

Result<ExecuteRequest> execute_request(const Payload& payload) {
  const std::string key(execute_key);
  ExecuteRequest r;
  auto program = bind_arg<std::string>(payload, key, "program");
  if (!program) return fail(std::move(program.error()));
  r.program = std::move(*program);
  if (optional_arg(payload, "args")) {
    auto args = bind_arg<std::vector<std::string>>(payload, key, "args");
    if (!args) return fail(std::move(args.error()));
    r.args = std::move(*args);
  }
  if (const json::Value* options = optional_arg(payload, "options")) {
    if (!options->is_object()) return fail(invalid_args("options", key, "expected an object"));
    const auto it = options->find("sidecar");
    if (it != options->end() && !it->is_null()) {
      if (!it->is_boolean()) return fail(invalid_args("options", key, "sidecar must be a boolean"));
      r.sidecar = it->get<bool>();
    }
  }
  return r;
}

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
void shell_execute(PluginCall& c) {
  auto request = execute_request(c.args);
  if (!request) return c.reply.error(std::move(request.error()));
  const config::GrantScope* scope =
      c.scope_id ? c.app.context().authority.command_scope(*c.scope_id) : nullptr;
  const auto& shipped = c.app.context().config.external_binaries;
  const bool in_scope = scope && config::shell_execute_allows(*scope, request->program,
                                                              request->sidecar,
                                                              !request->args.empty());
  const bool ships = std::find(shipped.begin(), shipped.end(), request->program) != shipped.end();
  if (!in_scope || !ships || !request->sidecar)
    return c.reply.error("the program " + request->program + " is not allowed to run here");
  auto resources = c.app.handle().resource_dir();
  if (!resources) return c.reply.error(std::move(resources.error()));
  const std::string name = fs::path(request->program).filename().string();
  auto cmd = platform::sidecar_command(*resources, name);
  if (!cmd) return c.reply.error(std::move(cmd.error()));
  cmd->add_args(request->args);
  c.app.runtime().spawn([cmd = std::move(*cmd), reply = std::move(c.reply)]() mutable {
    auto done = platform::run_child_to_completion(cmd);
    if (!done) return reply.error(std::move(done.error()));
    reply.ok(json::dump(completed_json(*done)));
  });
}

}  // namespace

Plugin shell_plugin() {
  Plugin p{"shell", {}, {}, {}};
  add(p, "open", [](PluginCall& c, const std::string& key) -> Result<json::Out> {
    auto path = bind_arg<std::string>(c.args, key, "path");
    if (!path) return fail(std::move(path.error()));
    if (!config::launchable_address(*path)) return fail("the shell opens only web, mail and phone addresses: " + *path);
    if (auto r = c.app.backend().open_uri(*path); !r) return fail(std::move(r.error()));
    return json::Out(nullptr);
  });
  p.commands.emplace("execute", [](PluginCall& c) { shell_execute(c); });
  add_unsupported(p, {"spawn", "stdin_write", "kill"});
  // Every child still running, the FFmpeg jobs' included, ends with the program.
  p.on_exit = [] { platform::kill_all_children(); };
  return p;
}

Plugin dialog_plugin() {
  Plugin p{"dialog", {}, {}, {}};
  // The program's own dialog commands reach GTK through App::show_open_dialog/show_save_dialog.
  add_unsupported(p, {"open", "save", "message", "ask", "confirm"});
  return p;
}

Plugin updater_plugin(UpdateComponentFactory make_component) {
  Plugin p{"updater", {}, {}, {}};
  p.init = [make = std::move(make_component)](Application& app) -> Result<Null> {
    auto settings = config::updater_settings(app.context().config);
    if (!settings) return fail(std::move(settings.error()));
    if (make)
      if (auto r = make(app, *settings); !r) return r;
    app.manage<config::UpdaterSettings>();
    *app.state<config::UpdaterSettings>() = std::move(*settings);
    return Null{};
  };
  add_unsupported(p, {"check", "download", "install", "download_and_install"});
  return p;
}

}  // namespace vx::framework
