#pragma once
// The framework's own commands, "plugin:<plugin>|<command>": events, application facts,
// paths, window and web-view queries. Commands of kinds GTK has no feature for (images, menus,
// tray icons) answer `not_supported`.
#include <vector>

#include "framework/application.hpp"

namespace vx::framework {

std::vector<Plugin> core_plugins();

}  // namespace vx::framework
