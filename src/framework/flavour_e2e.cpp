// The end-to-end test flavour: start-up steps and dispatched calls are written to standard
// output as "vx-e2e {json}" lines, the boot page gets an observer that reports its states,
// and the "e2e" component offers commands that only tests need.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "build_settings.hpp"
#include "config/assets.hpp"
#include "framework/backend.hpp"
#include "framework/bridge.hpp"
#include "framework/flavour.hpp"
#include "framework/flavour_e2e.hpp"
#include "framework/page_api.hpp"
#include "json/write.hpp"

namespace vx::framework::flavour {

namespace {

std::mutex out_mutex;

void write_line(const json::Out& record) {
  const std::string line = "vx-e2e " + json::dump(record) + "\n";
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

json::Out args_json(const Payload& p) {
  if (const json::Value* v = p.value()) return json::Out::parse(v->dump(-1, ' ', false, json::Value::error_handler_t::replace));
  return json::Out(nullptr);
}

std::uint32_t uint_arg(const Payload& p, std::string_view key, std::uint32_t fallback) {
  auto r = bind_arg<std::uint32_t>(p, "plugin:e2e", key);
  return r ? *r : fallback;
}

}  // namespace

void trace(std::string_view step, std::string_view detail) {
  write_line(json::Out{{"trace", std::string(step)}, {"detail", std::string(detail)}});
}

std::string_view extra_page_script() {
  static const std::string script = [] {
    std::string s(observer_js);
    auto fill = [&s](std::string_view token, std::string_view value) {
      for (auto at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size()))
        s.replace(at, token.size(), value);
    };
    fill("__VX_E2E_ORIGIN__", vx::build::hosted_origin);
    // The observer posts raw bodies of its own to the command transport, as the page API does.
    fill("__VX_E2E_CHANNEL__", bridge_channel);
    // The tests look for the seal in everything a page can reach.
    trace("bridge-seal", bridge_seal());
    // VX_E2E_PAINT_ONLY: the observer reports the first paint and does nothing else.
    const char* paint_only = std::getenv("VX_E2E_PAINT_ONLY");
    fill("__VX_E2E_PAINT_ONLY__", paint_only && *paint_only ? "true" : "false");
    return s;
  }();
  return script;
}

bool console_to_stdout() { return true; }

std::optional<Plugin> extra_plugin() {
  Plugin p{"e2e", {}, {}, {}};
  // A page's finding, as one line.
  p.commands.emplace("report", [](PluginCall& c) {
    write_line(json::Out{{"report", args_json(c.args)}, {"webview", std::string(c.webview)}});
    c.reply.ok("null");
  });
  p.commands.emplace("close_window", [](PluginCall& c) {
    c.reply.ok("null");
    c.app.backend().close_window("main");
  });
  p.commands.emplace("resize", [](PluginCall& c) {
    const auto w = uint_arg(c.args, "width", 0), h = uint_arg(c.args, "height", 0);
    c.app.backend().resize_window("main", PixelSize{w, h});
    c.reply.ok("null");
  });
  // `count` events emitted from a worker thread, then the reply.
  p.commands.emplace("emit_from_worker", [](PluginCall& c) {
    auto event = bind_arg<std::string>(c.args, "plugin:e2e|emit_from_worker", "event");
    if (!event) return c.reply.error(std::move(event.error()));
    const std::uint32_t count = uint_arg(c.args, "count", 1);
    Application& app = c.app;
    app.runtime().spawn([&app, e = std::move(*event), count, reply = std::move(c.reply)]() mutable {
      for (std::uint32_t i = 0; i < count; ++i)
        app.handle().emit(e, json::Out{{"n", i}});
      reply.ok("null");
    });
  });
  // Replies from a worker after `ms`, and says so on standard output.
  p.commands.emplace("slow", [](PluginCall& c) {
    const std::uint32_t ms = uint_arg(c.args, "ms", 1000);
    c.app.runtime().spawn([ms, reply = std::move(c.reply)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      reply.ok("\"slow\"");
      write_line(json::Out{{"trace", "slow-replied"}, {"detail", ""}});
    });
  });
  return p;
}

bool admits_test_command(std::string_view origin, std::string_view command) {
  return command.starts_with("plugin:e2e|") &&
         (origin == config::app_origin || origin == vx::build::hosted_origin);
}

// VX_E2E_ASSET_SCOPE: one glob pattern the local-file protocol is narrowed to.
std::optional<config::AssetScope> asset_scope_override() {
  const char* pattern = std::getenv("VX_E2E_ASSET_SCOPE");
  if (!pattern || !*pattern) return std::nullopt;
  const std::string_view allowed[] = {pattern};
  auto scope = config::AssetScope::make(allowed);
  if (!scope) {
    trace("asset-scope-invalid", scope.error());
    return std::nullopt;
  }
  return std::move(*scope);
}

bool intercept_launch(std::string_view uri) {
  trace("launch", uri);
  return true;
}

}  // namespace vx::framework::flavour
