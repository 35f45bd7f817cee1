#pragma once
// Running the sidecar: spawned, then read line by line to its end under a watch that may end
// it. Every FFmpeg user goes through these, so a child is started, read and ended in one way
// only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lib/app.hpp"
#include "platform/process.hpp"

namespace vx::media {

// A probe reads only the headers: one that takes longer than this is stuck on its input (a live
// playlist, a FIFO, a stalled mount), and its FFmpeg is killed.
inline constexpr std::chrono::seconds kProbeLimit{30};

// Starts the sidecar with `args`: "ffmpeg sidecar unavailable: {}" or "ffmpeg failed to start: {}".
// While every place for a child is taken it waits in the spawner's queue as `wait` allows. The
// `folder`, when given, is passed to it (platform::CommandLine::pass). It may hold
// `memory_limit` bytes (CommandLine::memory_limit), the sidecar's share by default.
Result<platform::ChildHandle> spawn_ffmpeg(
    const App& app, const std::vector<std::string>& args, const platform::SpawnWait& wait = {},
    const platform::DirHandle* folder = nullptr,
    std::optional<std::uint64_t> memory_limit = platform::sidecar_memory_limit());
// Whether spawn_ffmpeg failed because the spawner had no room even to wait for a place.
bool refused_for_room(std::string_view spawn_error);

using LineSink = std::function<void(std::string_view line)>;

// How a read child ended.
struct ChildEnd {
  std::optional<std::int32_t> code;  // absent when it reported none (killed by a signal)
  std::optional<std::string> error;  // an error event's text; the child has then been ended
  bool stopped = false;              // the watch ended it
};

// How often a watch is asked at least while a child sends nothing.
inline constexpr std::chrono::milliseconds kWatchTick{1000};

// Asked between events, and at least every `every` while none come: false ends the child.
struct ChildWatch {
  std::chrono::milliseconds every = kWatchTick;
  std::function<bool()> keep_going;
};

// Hands each line of standard output and standard error, decoded as UTF-8 with invalid
// sequences replaced, to its sink as it arrives, until the child's events end or the watch
// stops it.
ChildEnd read_child(platform::Child& child, const LineSink& on_stdout, const LineSink& on_stderr,
                    const ChildWatch* watch = nullptr);

// Kills the child and waits for its end, so that nothing writes its output any more.
void end_child(platform::Child& child);

}  // namespace vx::media
