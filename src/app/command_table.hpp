#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "lib/command.hpp"

namespace vx {

// The table of the program's own commands.
std::span<const CommandSpec> command_table();

// Where the command `name` runs; absent for a name outside the table.
std::optional<Placement> command_placement(std::string_view name);

// Their names, in table order: what the grants give the program's pages.
std::span<const std::string_view> command_names();

}  // namespace vx
