#pragma once
#include <span>

#include "lib/command.hpp"

namespace vx {

// Takes the call over whole. False when the name is none of `table`'s (no argument read, no
// reply sent: the framework answers "Command {} not found"). A synchronous command has replied
// when this returns; an asynchronous one is moved into a task on the runtime first (through
// its lane, when it has one). The table outlives every task.
bool dispatch_command(std::span<const CommandSpec> table, Call&& call, const Injected& injected);

// "Command {} not found", with the name as sent.
std::string command_not_found(std::string_view name);

}  // namespace vx
