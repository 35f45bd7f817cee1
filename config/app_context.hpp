#pragma once
// The application context: everything the configuration compiled into the program yields,
// assembled once at start-up on the context thread and read-only afterwards.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.hpp"
#include "config/policy/access.hpp"
#include "config/policy/security.hpp"
#include "config/semver.hpp"
#include "config/updater.hpp"
#include "config/url.hpp"
#include "config/window.hpp"
#include "json/read.hpp"
#include "base/result.hpp"

namespace vx::config {

// ---- Application configuration ----------------------------------------------------------------

// The web-view runtime: the installed one, or a folder shipped beside the program.
struct WebviewRuntime {
  std::optional<std::string> fixed_runtime_folder;  // absent: the installed runtime
};

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecuritySettings security;
  bool global_script_api = false;
  std::string frontend_folder;
  std::optional<Url> dev_address;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_binaries;
  WebviewRuntime webview_runtime;
  std::map<std::string, json::Value> plugin_settings;  // plug-in name -> its JSON settings

  // The window record with this label; nullptr when there is none.
  const WindowConfig* window(std::string_view label) const;
};

// ---- Package, icon, page scripts -------------------------------------------------------------

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// 32 x 32 pixels, RGBA, rows from the top; the bytes are read-only data of the program.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The compiled-in application mark.
WindowIcon default_window_icon();

// The page-side script API every page of the window receives, in the order it must run:
// the core page API (defines window.__VEXA__), then the dialog, shell and updater additions,
// which do nothing when the core object is missing.
inline constexpr std::array<std::string_view, 4> global_script_names{"core", "dialog", "shell",
                                                                      "updater"};

struct GlobalScript {
  std::string_view name;
  std::string_view text;  // refers to read-only data of the framework; never copied
};

struct GlobalScriptTable {
  std::array<GlobalScript, 4> scripts;
};

// The four script texts, in the order of `global_script_names`. The framework owns them.
using PageScriptTexts = std::array<std::string_view, 4>;

// ---- The context -------------------------------------------------------------------------------

struct AppContext {
  AppConfiguration config;
  PackageInfo package_info;
  std::optional<WindowIcon> default_window_icon;
  AccessAuthority authority;
  EmbeddedAssetTable assets;
  std::optional<GlobalScriptTable> global_scripts;
};

// Builds the context, once, on the context thread (8 MiB stack). It never fails softly:
// - a value of the compiled-in configuration that does not parse is fatal: the thread writes
//   "thread 'context_thread' failed at {file}:{line}:{column}:\n{step}: {error}\n" to stderr,
//   naming `request` (the caller's location), and the result is absent; start-up then writes
//   its own line and ends with status 101;
// - running out of memory while it runs writes "memory allocation of {} bytes failed\n" to
//   stderr and aborts the process on the spot.
std::optional<AppContext> build_app_context(
    EmbeddedAssetTable assets, PageScriptTexts page_scripts,
    std::span<const std::string_view> own_commands,
    std::source_location request = std::source_location::current());

// Test seams. The library vx_config_failing (built from the same sources) makes every
// build_app_context call fail with ContextFault::BadDevAddress, for the start-up failure test.
enum class ContextFault : std::uint8_t {
  None,
  BadDevAddress,  // the development address does not parse: the fatal path
  OutOfMemory,    // an allocation the machine cannot satisfy: the fail-fast path
};
std::optional<AppContext> build_app_context_with(EmbeddedAssetTable assets,
                                                 PageScriptTexts page_scripts,
                                                 std::span<const std::string_view> own_commands,
                                                 ContextFault fault, std::source_location request);

}  // namespace vx::config
