/*
 * Every hook does nothing here: no tracing, no extra page script or component, no test command
 * admitted, no asset scope override, and no launch intercepted.
 */
#include "framework/flavour.hpp"

namespace vx::framework::flavour {

void trace(std::string_view, std::string_view) {}
std::string_view extra_page_script() { return {}; }
bool console_to_stdout() { return false; }
std::optional<Plugin> extra_plugin() { return std::nullopt; }
bool admits_test_command(std::string_view, std::string_view) { return false; }
std::optional<config::AssetScope> asset_scope_override() { return std::nullopt; }
bool intercept_launch(std::string_view) { return false; }

}  // namespace vx::framework::flavour
