/*
 * Decides whether an FFmpeg run still makes progress. StallWatch keeps one time of last advance
 * and moves it for a rising output time, a rising frame count, or a changed output size or change
 * time; stalled() compares that time's age with the period. RunStall feeds it from progress lines
 * and from looks at the output, and its watch callback returns false once a whole period passes
 * without an advance.
 */
#include "media/stall_watch.hpp"

#include <algorithm>

#include "media/output.hpp"
#include "platform/fs.hpp"

namespace vx::media {

namespace {

// Only a value later than every one before is an advance.
bool rises(std::int64_t& latest, std::int64_t value) {
  // The latest value starts at 0, so a first value of 0 or less is no advance: a frame count stuck
  // at 0 leaves the clock running.
  if (value <= latest) return false;
  latest = value;
  return true;
}

}  // namespace

void StallWatch::observe(std::int64_t out_time_us, Clock::time_point now) {
  if (rises(latest_us_, out_time_us)) last_advance_ = now;
}

void StallWatch::observe_frames(std::int64_t frames, Clock::time_point now) {
  if (rises(latest_frames_, frames)) last_advance_ = now;
}

void StallWatch::observe_output(std::uint64_t size, std::int64_t modified_ns,
                                Clock::time_point now) {
  const std::pair seen{size, modified_ns};
  // The first observation only stores the baseline; after that any difference, even a smaller
  // size, counts as an advance.
  if (output_ && *output_ != seen) last_advance_ = now;
  output_ = seen;
}

std::string StallWatch::text() const {
  const auto ms = period_.count();
  // A period of 60000 ms gives "60 s"; a period of 1500 ms gives "1500 ms".
  const bool whole = ms % 1000 == 0;
  return "ffmpeg made no progress for " + std::to_string(whole ? ms / 1000 : ms) +
         (whole ? " s" : " ms");
}

std::optional<std::int64_t> parse_frame_line(std::string_view line) {
  constexpr std::string_view kFrame = "frame=";
  line = trim(line);
  if (!line.starts_with(kFrame)) return std::nullopt;
  return read_i64(trim(line.substr(kFrame.size())));
}

LookAtOutput look_at_files(std::vector<std::filesystem::path> files) {
  return [files = std::move(files)]() -> std::optional<OutputState> {
    std::optional<OutputState> seen;
    for (const auto& f : files) {
      auto meta = platform::file_metadata(f);
      // A missing file is skipped, so the result is none only when every file is missing.
      if (!meta) continue;
      if (!seen) seen.emplace();
      seen->size += meta->size;
      seen->modified_ns = std::max(seen->modified_ns, meta->modified_ns);
    }
    return seen;
  };
}

RunStall::RunStall(std::chrono::milliseconds period, LookAtOutput output, Baseline baseline)
    : stall_(period, Clock::now()),
      output_(std::move(output)),
      looking_(baseline == Baseline::Nothing),
      watch_{std::min(period, kWatchTick), [this] {
               const auto now = Clock::now();
               // Once the baseline is there, only a run that shows no other progress needs
               // the look: any change since the last one counts.
               if (!seen_ || stall_.stalled(now)) look(now);
               return !stall_.stalled(now);
             }} {
  // Whatever a look finds then differs from an output of no bytes changed at no time.
  if (looking_) stall_.observe_output(0, 0, Clock::now());
}

void RunStall::progress_line(std::string_view line, std::optional<std::int64_t> out_time_us) {
  const auto now = Clock::now();
  // std::exchange lets only the first line take the look that sets the baseline; a Nothing run
  // starts with looking_ true and skips it.
  if (!std::exchange(looking_, true)) look(now);
  if (out_time_us)
    stall_.observe(*out_time_us, now);
  else if (auto frames = parse_frame_line(line))
    stall_.observe_frames(*frames, now);
}

void RunStall::look(Clock::time_point now) {
  // Until the first progress line, a FirstProgressLine run ignores the output, so FFmpeg opening
  // and truncating it is not taken as progress.
  if (!looking_ || !output_) return;
  if (auto seen = output_()) {
    stall_.observe_output(seen->size, seen->modified_ns, now);
    seen_ = true;
  }
}

}  // namespace vx::media
