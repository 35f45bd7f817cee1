#pragma once
// The guard against an FFmpeg that runs on without getting anywhere: one whose input never ends
// (a live playlist, a FIFO, a stalled mount) or that repeats a failed decode for ever would keep
// its job pending, a place of the spawner taken and perhaps a core busy, for good.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/run.hpp"

namespace vx::media {

// How long FFmpeg may go without progress before its job is ended as a failure.
inline constexpr std::chrono::milliseconds kStallPeriod{60'000};

// Whether FFmpeg has made progress within the last `period`. An output time later than every
// one before is progress; "N/A" gives no time at all, and FFmpeg keeps writing such progress
// blocks while no frame decodes. The clock starts at the spawn.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  StallWatch(std::chrono::milliseconds period, Clock::time_point start)
      : period_(period), last_advance_(start) {}

  void observe(std::int64_t out_time_us, Clock::time_point now);
  // The frame count of a progress block. x264 reports no output time until its lookahead is
  // full, which a heavy graph at seconds a frame takes minutes to fill; a count later than
  // every one before is progress too. A picture that never decodes leaves it at 0.
  void observe_frames(std::int64_t frames, Clock::time_point now);
  // The output as it is now. Once the last frame is encoded, FFmpeg reports no more output
  // time while it rewrites the whole file to put the index first, which takes minutes for a
  // long file on a slow disk: an output that was written to since the last look is progress
  // too. The first look only sets the baseline.
  void observe_output(std::uint64_t size, std::int64_t modified_ns, Clock::time_point now);
  bool stalled(Clock::time_point now) const { return now - last_advance_ >= period_; }
  // "ffmpeg made no progress for 60 s" (or "… for 1500 ms" for a period of no whole seconds).
  std::string text() const;

 private:
  std::chrono::milliseconds period_;
  Clock::time_point last_advance_;
  std::int64_t latest_us_ = 0;
  std::int64_t latest_frames_ = 0;
  std::optional<std::pair<std::uint64_t, std::int64_t>> output_;
};

// The count of a "frame=" progress line (trimmed first); none otherwise.
std::optional<std::int64_t> parse_frame_line(std::string_view line);

// What a run has written so far, as a look finds it: its size and its latest change.
struct OutputState {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
};
// None while there is nothing to see yet.
using LookAtOutput = std::function<std::optional<OutputState>()>;
// The files a run writes, seen as one output: their sizes added up and their latest change;
// none while none of them is there.
LookAtOutput look_at_files(std::vector<std::filesystem::path> files);

// A child's stall watch, counted from the moment this is made (its spawn): the output time and
// frame count of its progress lines, and its output, looked at when nothing else has shown
// progress for the period. A run that writes progress lines takes the output's baseline with
// the first of them, since FFmpeg opens and truncates its output only after it has started and
// that open alone would count as progress. For a run without them (`Nothing`), which writes
// files that are not there before, their appearing is its first progress.
class RunStall {
 public:
  using Clock = StallWatch::Clock;
  enum class Baseline { FirstProgressLine, Nothing };
  RunStall(std::chrono::milliseconds period, LookAtOutput output, Baseline baseline);
  RunStall(const RunStall&) = delete;
  RunStall& operator=(const RunStall&) = delete;

  // A line of standard output of a "-progress pipe:1" run, with the output time the caller's
  // reading of it gives (the proxy and the export each read time lines in their own way).
  void progress_line(std::string_view line, std::optional<std::int64_t> out_time_us);
  // For read_child: false once the run has stalled.
  const ChildWatch& watch() const { return watch_; }
  std::string text() const { return stall_.text(); }

 private:
  void look(Clock::time_point now);

  StallWatch stall_;
  LookAtOutput output_;
  bool looking_;       // the output may be looked at
  bool seen_ = false;  // a look has found it: the baseline is there
  ChildWatch watch_;
};

}  // namespace vx::media
