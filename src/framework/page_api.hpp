#pragma once
// The page-side script API every page of the window receives, in the order it runs: the core
// page API (defines window.__VEXA__), then the dialog, shell and updater additions.
#include "config/app_context.hpp"

namespace vx::framework {

namespace page {
extern const std::string_view core_js;
extern const std::string_view dialog_js;
extern const std::string_view shell_js;
extern const std::string_view updater_js;
}  // namespace page

config::PageScriptTexts page_script_texts();

}  // namespace vx::framework
