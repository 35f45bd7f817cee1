#include "lib/dispatch.hpp"

#include <algorithm>

#include "lib/escaped.hpp"

namespace vx {

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

namespace {

// A body that throws still answers its call, with a text instead of an ended process.
Result<std::string> run_guarded(const CommandSpec& command, const Injected& inj, const Payload& args) {
  try {
    return command.run(inj, args, command.name, command.params);
  } catch (...) {
    return fail(escaped_exception_text(std::string(command.name) + " failed"));
  }
}

}  // namespace

bool dispatch_command(std::span<const CommandSpec> table, Call&& call, const Injected& injected) {
  // Whole-byte comparison: no case folding, trimming or normalisation.
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const CommandSpec& c) { return c.name == call.name; });
  if (it == table.end()) return false;
  const CommandSpec& command = *it;
  // The body may let go of what its call holds before it answers.
  Injected with = injected;
  with.hold = call.reply.hold();
  if (command.kind == Kind::Sync) {
    call.reply.send(run_guarded(command, with, call.args));
    return true;
  }
  Runtime* rt = injected.runtime;
  auto task = [&command, with = std::move(with), c = std::move(call)]() mutable {
    c.reply.send(run_guarded(command, with, c.args));
  };
  // A runtime that no longer takes tasks drops the call; its reply channel answers on its own.
  if (command.throttle)
    command.throttle->spawn(*rt, std::move(task));
  else
    rt->spawn(std::move(task));
  return true;
}

}  // namespace vx
