#pragma once
// Child processes of the FFmpeg sidecar. The backend (posix/) hides its handles; shared code
// sees only this contract.
//
// A child starts with standard input from the null device and its standard output and error
// piped back; the pipes are close-on-exec, so a child never holds another child's pipes. Output
// is reported line by line, without the line ending ("\n", or "\r\n"); a run of output with no
// line feed is cut into pieces of at most `kMaxLineBytes`, so memory stays bounded even for
// output that only ever uses carriage returns. A child never outlives the program: it gets
// SIGKILL when the program ends, however it ends.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vx::platform {

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

struct ChildEvent {
  enum class Kind : std::uint8_t { Stdout, Stderr, Error, Terminated };
  Kind kind;
  std::string text;                    // the line's bytes without its line ending, or the error
  std::optional<std::int32_t> code;    // Terminated: the exit code, absent when killed by a signal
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
  CommandLine& add_args(std::span<const std::string> list) {
    args.insert(args.end(), list.begin(), list.end());
    return *this;
  }
};

// The executable `name` in the program's resource folder (the executable's own folder, from
// App::resource_dir()); never looked up on PATH.
Result<CommandLine> sidecar_command(const std::filesystem::path& resource_dir,
                                    std::string_view name);

// A running child. Dropping the last handle releases it: the child runs on undisturbed (its
// output is drained and discarded) and is still reaped when it ends.
class Child {
 public:
  virtual ~Child() = default;
  // Blocks for the next event, in arrival order. Terminated comes after every line of both
  // streams; nullopt once it has been handed out.
  virtual std::optional<ChildEvent> next_event() = 0;
  // Ends this child (and only this child: a pid that has been reaped and perhaps reused is
  // never signalled). Harmless once it has ended.
  virtual Result<Null> kill() = 0;
  virtual std::int64_t pid() const = 0;
};

using ChildHandle = std::shared_ptr<Child>;

// Fails with the system's text ("No such file or directory (os error 2)") when the program
// cannot be started, and "the program is shutting down" after kill_all_children().
Result<ChildHandle> spawn_child(const CommandLine& cmd);

struct Completed {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  std::string stdout_text;  // the bytes of its lines, each followed by one line feed
  std::string stderr_text;
};

// Runs the child until its events end; error events are dropped.
Result<Completed> run_child_to_completion(const CommandLine& cmd);

// Starts a program that is not our child in any sense that matters: its own session, standard
// input from the null device, output shared with ours, never killed or waited for by us (the
// system reaps it once we have ended). Success means its exec succeeded.
Result<Null> start_detached(const CommandLine& cmd);

std::int64_t current_pid();

// Ends every child still running, released ones included, and refuses new ones from then on;
// called on the program's normal exit path so that no FFmpeg outlives the program.
void kill_all_children();

}  // namespace vx::platform
