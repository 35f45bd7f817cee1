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
//
// The number of children running at once is bounded: a spawn over the bound waits in a queue of
// bounded length for one of them to end, and a spawn that finds the queue full is refused, so a
// flood of calls can pile up neither processes nor blocked threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vx::platform {

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxRunningChildren = 16;
inline constexpr std::size_t kMaxWaitingSpawns = 64;
// The refusals of a spawn that finds no place.
inline constexpr std::string_view kTooManyChildren =
    "too many processes at once (16 running, 64 more waiting to start); try again when some "
    "have finished";
inline constexpr std::string_view kNoPlaceInTime =
    "timed out waiting for one of the 16 running processes to end";
inline constexpr std::string_view kStoppedWaiting = "stopped while waiting to start";
static_assert(kMaxRunningChildren == 16 && kMaxWaitingSpawns == 64, "the texts name the bounds");

struct ChildEvent {
  enum class Kind : std::uint8_t { Stdout, Stderr, Error, Terminated };
  Kind kind;
  std::string text;                    // the line's bytes without its line ending, or the error
  std::optional<std::int32_t> code;    // Terminated: the exit code, absent when killed by a signal
  std::optional<std::int32_t> signal;  // Terminated: the signal that ended it, if any
};

class DirHandle;

// A program and its arguments. `sidecar_command` names an executable beside the program.
struct CommandLine {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Folders the child holds as this process does, for arguments made by DirHandle::child_path;
  // each must stay open until the spawn has returned. No other descriptor of ours reaches it.
  std::vector<const DirHandle*> folders = {};
  // The private writable memory (heap, thread stacks, writable data of its libraries) the child
  // may hold, in bytes, enforced by the kernel: past it the child's own allocations fail, so it
  // ends with its own error instead of the machine running out and the OOM killer choosing a
  // victim. Address space is not bounded: allocators and threads reserve far more of it than
  // they use. None: the limits of the program itself.
  std::optional<std::uint64_t> memory_limit = {};

  CommandLine& add_arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  CommandLine& add_args(std::span<const std::string> list) {
    args.insert(args.end(), list.begin(), list.end());
    return *this;
  }
  CommandLine& pass(const DirHandle& folder) {
    folders.push_back(&folder);
    return *this;
  }
};

// What one sidecar child may hold: half the machine's physical memory. None when the system
// does not say how much it has.
std::optional<std::uint64_t> sidecar_memory_limit();

// The executable `name` in the program's resource folder (the executable's own folder, from
// App::resource_dir()); never looked up on PATH. It runs under sidecar_memory_limit().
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
  // Waits until next_event would not block (an event is ready or none will come); false when
  // `deadline` came first.
  virtual bool wait_event(std::chrono::steady_clock::time_point deadline) = 0;
  // Ends this child (and only this child: a pid that has been reaped and perhaps reused is
  // never signalled). Harmless once it has ended.
  virtual Result<Null> kill() = 0;
  virtual std::int64_t pid() const = 0;
};

using ChildHandle = std::shared_ptr<Child>;

// How long a spawn over the bound waits for a place: until `deadline` (none: as long as it
// takes), and no longer once `stop` is requested. A spawn whose stop is requested already
// starts nothing, even when a place is free.
struct SpawnWait {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::stop_token stop;
};

// Fails with the system's text ("No such file or directory (os error 2)") when the program
// cannot be started, "the program is shutting down" after kill_all_children(), and with the
// refusals above when no place is free.
Result<ChildHandle> spawn_child(const CommandLine& cmd, const SpawnWait& wait = {});

struct ChildCounts {
  std::size_t running = 0;  // started and not yet reaped, released ones included
  std::size_t waiting = 0;  // spawns queued for a place
};
ChildCounts child_counts();

struct Completed {
  std::optional<std::int32_t> code;
  std::optional<std::int32_t> signal;
  std::string stdout_text;  // the bytes of its lines, each followed by one line feed
  std::string stderr_text;
};

// Runs the child until its events end; error events are dropped. With a `limit`, a child still
// running (or still waiting for a place) when it has passed is killed, and the run fails with
// "no answer within 30 seconds" (the limit in whole seconds, or in milliseconds).
Result<Completed> run_child_to_completion(const CommandLine& cmd,
                                          std::optional<std::chrono::milliseconds> limit = {});

// Starts a program that is not our child in any sense that matters: its own session, standard
// input from the null device, output shared with ours, never killed or waited for by us (the
// system reaps it once we have ended). Success means its exec succeeded.
Result<Null> start_detached(const CommandLine& cmd);

std::int64_t current_pid();

// Ends every child still running, released ones included, and refuses new ones from then on;
// called on the program's normal exit path so that no FFmpeg outlives the program.
void kill_all_children();

}  // namespace vx::platform
