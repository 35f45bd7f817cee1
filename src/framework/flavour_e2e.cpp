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

using enum Kind;
using enum Lane;

// A page's finding, as one line.
Result<Null> report(const Payload& args, CallSite& site) {
  write_line(json::Out{{"report", args_json(args)}, {"webview", site.webview}});
  return Null{};
}

// Answered before the window goes, so the page has its reply.
Result<Null> close_window(Application& app) {
  app.backend().post([&app] { app.backend().close_window("main"); });
  return Null{};
}

Result<Null> resize(Application& app, std::optional<std::uint32_t> width,
                    std::optional<std::uint32_t> height) {
  app.backend().resize_window("main", PixelSize{width.value_or(0), height.value_or(0)});
  return Null{};
}

// `count` events emitted from a worker thread, then the reply.
Result<Null> emit_from_worker(Application& app, std::string event,
                              std::optional<std::uint32_t> count) {
  for (std::uint32_t i = 0; i < count.value_or(1); ++i) app.handle().emit(event, json::Out{{"n", i}});
  return Null{};
}

// Replies from a worker after `ms`, and says so on standard output.
Result<std::string> slow(std::optional<std::uint32_t> ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms.value_or(1000)));
  write_line(json::Out{{"trace", "slow-replied"}, {"detail", ""}});
  return std::string("slow");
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
  Plugin p = named_plugin("e2e");
  p.commands = {
      command<&report>("plugin:e2e|report", Sync, Framework, {"args", "site"}),
      command<&close_window>("plugin:e2e|close_window", Sync, Framework, {"application"}),
      command<&resize>("plugin:e2e|resize", Sync, Framework,
                       {"application", "width", "height"}),
      command<&emit_from_worker>("plugin:e2e|emit_from_worker", Async, Framework,
                                 {"application", "event", "count"}),
      command<&slow>("plugin:e2e|slow", Async, Framework, {"ms"}),
  };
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
