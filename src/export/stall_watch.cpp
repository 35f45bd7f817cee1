/*
 * Tracks the latest progress readings of an FFmpeg run and the time the last one moved. A rise in
 * output time or frame count, or any change to the output file, restarts the stall clock.
 */
#include "export/stall_watch.hpp"

namespace vx::exporter {

namespace {

// Only a value later than every one before is an advance.
bool rises(std::int64_t& latest, std::int64_t value) {
  // Equal values are no advance, and latest starts at 0, so a reading of 0 or below never counts,
  // such as 0 frames while a picture fails to decode.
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
  // The first observation only sets the baseline. After that, any change in size or time counts,
  // even a shrink.
  if (output_ && *output_ != seen) last_advance_ = now;
  output_ = seen;
}

std::string StallWatch::text() const {
  const auto ms = period_.count();
  // For example, 60000 ms gives "60 s" and 1500 ms gives "1500 ms".
  const bool whole = ms % 1000 == 0;
  return "ffmpeg made no progress for " + std::to_string(whole ? ms / 1000 : ms) +
         (whole ? " s" : " ms");
}

}  // namespace vx::exporter
