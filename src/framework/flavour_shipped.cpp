#include "framework/flavour.hpp"

namespace vx::framework::flavour {

void trace(std::string_view, std::string_view) {}
std::string_view extra_page_script() { return {}; }
std::optional<Plugin> extra_plugin() { return std::nullopt; }

}  // namespace vx::framework::flavour
