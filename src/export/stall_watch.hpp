#pragma once
// The export's guard against an FFmpeg that runs on without rendering: one given a picture
// it cannot decode repeats the failed decode for ever, keeping a core busy, the export
// pending and every later export refused as already running.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vx::exporter {

// How long FFmpeg may go without progress before the export is ended as a failure.
inline constexpr std::chrono::milliseconds kExportStall{60'000};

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
  // The output file as it is now. Once the last frame is encoded, FFmpeg reports no more output
  // time while it rewrites the whole file to put the index first, which takes minutes for a
  // long export on a slow disk: a file that was written to since the last look is progress
  // too. The first look only sets the baseline; the run takes it at FFmpeg's first progress
  // block, once FFmpeg has opened the file.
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

}  // namespace vx::exporter
