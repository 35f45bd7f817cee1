#pragma once
// Running the sidecar: to completion with its output decoded, or spawned and read line by line
// to its end. Every FFmpeg user goes through these, so a child is started, read and ended in
// one way only.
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

// FFmpeg run to its end; its output decoded as UTF-8 with invalid sequences replaced.
struct Finished {
  std::optional<std::int32_t> code;
  std::string stdout_text;
  std::string stderr_text;
};
// "ffmpeg sidecar unavailable: {}", or the spawner's text when it cannot be started.
Result<Finished> run_ffmpeg(const App& app, const std::vector<std::string>& args);

// Starts the sidecar with `args`: "ffmpeg sidecar unavailable: {}" or "ffmpeg failed to start: {}".
// While every place for a child is taken it waits in the spawner's queue as `wait` allows. The
// `folder`, when given, is passed to it (platform::CommandLine::pass). It may hold
// `memory_limit` bytes (CommandLine::memory_limit), the sidecar's share by default.
Result<platform::ChildHandle> spawn_ffmpeg(
    const App& app, const std::vector<std::string>& args, const platform::SpawnWait& wait = {},
    const platform::DirHandle* folder = nullptr,
    std::optional<std::uint64_t> memory_limit = platform::sidecar_memory_limit());

using LineSink = std::function<void(std::string_view line)>;

// How a read child ended.
struct ChildEnd {
  std::optional<std::int32_t> code;  // absent when it reported none (killed by a signal)
  std::optional<std::string> error;  // an error event's text; the child has then been ended
  bool stopped = false;              // the watch ended it
};

// Asked between events, and at least every `every` while none come: false ends the child.
struct ChildWatch {
  std::chrono::milliseconds every{1000};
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
