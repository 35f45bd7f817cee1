#include "framework/page_api.hpp"

#include <string>
#include <utility>

#include "config/origins.hpp"
#include "framework/bridge.hpp"

namespace vx::framework {

namespace {

// The scripts name the bridge, its seal, the transport's messages and the local-file protocol
// by placeholders, so the page and the program cannot disagree on them.
std::string filled(std::string_view script) {
  std::string text(script);
  const std::pair<std::string_view, std::string_view> values[] = {
      {"@bridge_origin@", config::bridge_origin},
      {"@bridge_seal_header@", seal_header},
      {"@bridge_seal@", bridge_seal()},
      {"@bridge_channel@", bridge_channel},
      {"@asset_scheme@", config::asset_scheme},
      {"@scheme_host@", config::scheme_host},
  };
  for (const auto& [placeholder, value] : values)
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace

config::PageScriptTexts page_script_texts() {
  static const std::string core = filled(page::core_js);
  return {core, page::dialog_js, page::shell_js, page::updater_js};
}

std::string_view bridge_world_script() {
  static const std::string script = filled(page::bridge_world_js);
  return script;
}

}  // namespace vx::framework
