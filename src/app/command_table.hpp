#pragma once
#include <span>

#include "lib/command.hpp"

namespace vx {

// The table of the program's own commands.
std::span<const CommandSpec> command_table();

// Their names, in table order: what the grants give the program's pages.
std::span<const std::string_view> command_names();

}  // namespace vx
