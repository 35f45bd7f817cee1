#pragma once
// Child processes of the FFmpeg sidecar. The backend (posix/) hides its handles; shared code
// sees only this contract.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace vx::platform {

struct ChildEvent {
  enum class Kind : std::uint8_t { Stdout, Stderr, Error, Terminated };
  Kind kind;
  std::string text;                // a line without its line ending, or the error text
  std::optional<std::int32_t> code;  // Terminated: the exit code, absent when killed by a signal
  std::optional<std::int32_t> signal;  // Terminated: the signal that ended it, if any
};

// A program and its arguments. `sidecar_command` names an executable beside the program.
struct CommandLine {
  std::filesystem::path program;
  std::vector<std::string> args;

  CommandLine& add_arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
};

// The executable `name` in the program's resource folder (the executable's own folder, from
// App::resource_dir()); never looked up on PATH.
Result<CommandLine> sidecar_command(const std::filesystem::path& resource_dir,
                                    std::string_view name);

// A running child. Events arrive in order; Terminated is always the last one.
class Child {
 public:
  virtual ~Child() = default;
  // Blocks for the next event; nullopt once Terminated has been handed out.
  virtual std::optional<ChildEvent> next_event() = 0;
  // Ends this child (and only this child). Harmless once it has ended.
  virtual Result<Null> kill() = 0;
  virtual std::int64_t pid() const = 0;
};

using ChildHandle = std::shared_ptr<Child>;

Result<ChildHandle> spawn_child(const CommandLine& cmd);

struct Completed {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  std::string stdout_text;  // the bytes of its lines, each followed by one line feed
  std::string stderr_text;
};

Result<Completed> run_child_to_completion(const CommandLine& cmd);

// Ends every child still running; called on the program's normal exit path.
void kill_all_children();

}  // namespace vx::platform
