#pragma once
// The page-side script API every page of the window receives, in the order it runs: the core
// page API (defines window.__VEXA__), then the dialog, shell and updater additions.
#include <string_view>

#include "config/app_context.hpp"

namespace vx::framework {

namespace page {
extern const std::string_view core_js;
extern const std::string_view dialog_js;
extern const std::string_view shell_js;
extern const std::string_view updater_js;
extern const std::string_view bridge_world_js;
}  // namespace page

config::PageScriptTexts page_script_texts();

// The command transport: a script the shell injects into every frame in a script world of its
// own, out of the page's reach, which alone holds the bridge's seal. The page API hands it each
// call at a rendezvous the two scripts share, by events named after `bridge_channel`; a page's
// own call can also be posted to it as a message on the frame's window, in that shape.
inline constexpr std::string_view bridge_world_name = "vexa-bridge";
inline constexpr std::string_view bridge_channel = "vexa-bridge";
std::string_view bridge_world_script();

}  // namespace vx::framework
