/*
 * Builds the context the program starts from: it fills the configuration with the fixed product
 * identity, the main window, the security settings, a parsed development address, bundle and
 * updater settings, then adds the moved-in assets, the package version, the command access
 * authority and the page scripts. build_app_context forwards to build_app_context_with using the
 * fault chosen at compile time, so a test build can force a failure path. A parse or build failure
 * writes a report through report_fatal, tagged with the caller's source location, and yields
 * nullopt. window looks up a configured window by its label.
 */
#include "config/app_context.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "config/fail_fast.hpp"

namespace vx::config {
namespace {

#ifdef VX_TEST_CONTEXT_FAILURE
// With VX_TEST_CONTEXT_FAILURE defined, every call to build_app_context takes the bad development
// address path.
constexpr ContextFault compiled_fault = ContextFault::BadDevAddress;
#else
constexpr ContextFault compiled_fault = ContextFault::None;
#endif

constexpr std::string_view product = "Vexa Studio";
constexpr std::string_view version_text = "0.1.0";
constexpr std::string_view dev_address_text = "http://localhost:3003/dashboard";

// The thread's own report of a fatal step; start-up adds its line and the exit status.
void report_fatal(const std::source_location& request, std::string_view step,
                  std::string_view error) {
  // The report reads, for example, "thread 'context_thread' failed at main.cpp:12:5:" on one line,
  // then "step: error" on the next.
  std::string line = "thread 'context_thread' failed at ";
  line.append(request.file_name()).append(":");
  line.append(std::to_string(request.line())).append(":");
  line.append(std::to_string(request.column())).append(":\n");
  line.append(step).append(": ").append(error).append("\n");
  // Flushed at once so the text is out before start-up prints its own line and exits.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Keeps the huge request of the out-of-memory seam from being optimised away.
void* volatile seam_sink = nullptr;

}  // namespace

std::optional<AppContext> build_app_context(EmbeddedAssetTable assets,
                                            PageScriptTexts page_scripts,
                                            std::span<const std::string_view> own_commands,
                                            std::source_location request) {
  // request is handed on unchanged, so a report names the caller's location rather than this
  // function's.
  return build_app_context_with(std::move(assets), page_scripts, own_commands, compiled_fault,
                                request);
}

std::optional<AppContext> build_app_context_with(EmbeddedAssetTable assets,
                                                 PageScriptTexts page_scripts,
                                                 std::span<const std::string_view> own_commands,
                                                 ContextFault fault,
                                                 std::source_location request) {
  // Out of memory here has nothing sensible to unwind to: report the size, stop at once.
  const FailFastScope fail_fast;
  AppContext ctx;
  AppConfiguration& config = ctx.config;

  config.product_name = std::string(product);
  config.version = std::string(version_text);
  config.identifier = "com.vexa.studio";

  WindowConfig main = main_window_config();
  main.title = std::string(product);
  config.windows.push_back(std::move(main));

  config.security = shipped_security_settings();

  // The substitute address carries port 99999, which is above the 65535 limit for ports; it is the
  // input that drives the parse-failure report.
  const std::string_view dev_text =
      fault == ContextFault::BadDevAddress ? "http://localhost:99999/dashboard" : dev_address_text;
  auto dev = parse_url(dev_text);
  if (!dev) {
    report_fatal(request, "the development address does not parse", dev.error());
    return std::nullopt;
  }
  config.dev_address = std::move(*dev);

  config.frontend_folder = "../shell";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.external_binaries = {"binaries/ffmpeg"};
  config.global_script_api = true;

  // A reserve of 2^62 bytes cannot be met, so this step exercises the out-of-memory handling that
  // fail_fast holds for the rest of the function.
  if (fault == ContextFault::OutOfMemory) {
    std::vector<char> huge;
    huge.reserve(std::size_t{1} << 62);
    seam_sink = huge.data();
  }

  UpdaterSettings updater;
  updater.endpoints.emplace_back(vx::build::update_endpoint);
  updater.pubkey = std::string(vx::build::updater_pubkey);
  config.plugin_settings.emplace("updater", updater_settings_json(updater));

  // The assets are moved in only after the address has parsed; on an earlier failure the table is
  // dropped along with the parameter.
  ctx.assets = std::move(assets);

  // The version is parsed from the same text as config.version, so the two always agree.
  auto version = parse_semver(std::string(version_text));
  if (!version) {
    report_fatal(request, "the package version does not parse", version.error());
    return std::nullopt;
  }
  ctx.package_info = PackageInfo{std::string(product), std::move(*version), "",
                                 "VX Studio desktop shell", "vx-studio-desktop"};

  auto authority = build_access_authority(own_commands);
  if (!authority) {
    report_fatal(request, "the command grants cannot be built", authority.error());
    return std::nullopt;
  }
  ctx.authority = std::move(*authority);
  ctx.default_window_icon = default_window_icon();

  GlobalScriptTable scripts;
  // The scripts are paired with their names by index, so page_scripts must hold at least as many
  // entries as scripts.scripts.
  for (std::size_t i = 0; i < scripts.scripts.size(); ++i)
    scripts.scripts[i] = GlobalScript{global_script_names[i], page_scripts[i]};
  ctx.global_scripts = scripts;
  return ctx;
}

// A linear scan that returns the first window with a matching label, or nullptr if none matches;
// the pointer stays valid only while windows is not changed.
const WindowConfig* AppConfiguration::window(std::string_view label) const {
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace vx::config
