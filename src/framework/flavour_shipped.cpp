#include "framework/flavour.hpp"

namespace vx::framework::flavour {

void trace(std::string_view, std::string_view) {}
std::string_view extra_page_script() { return {}; }
bool console_to_stdout() { return false; }
std::optional<Plugin> extra_plugin() { return std::nullopt; }

}  // namespace vx::framework::flavour
