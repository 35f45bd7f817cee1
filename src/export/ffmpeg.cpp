/*
 * Helpers for the export's FFmpeg runs: strict integer parsing, encoder arguments picked from the
 * build settings, and ending a child process.
 */
#include "export/ffmpeg.hpp"

#include <algorithm>
#include <charconv>

#include "build_settings.hpp"

namespace vx::exporter {

std::optional<std::int64_t> read_i64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // std::from_chars takes a '-' but not a '+', so only a plus is dropped here; a value beyond the
  // int64 range comes back as an error and gives none.
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string> h264_args() {
  std::vector<std::string> a = {"-c:v", std::string(build::h264_encoder)};
  if (build::h264_encoder == "libx264") a.insert(a.end(), {"-preset", "veryfast"});
  a.insert(a.end(), {"-pix_fmt", "yuv420p"});
  return a;
}

void end_child(const platform::ChildHandle& child) {
  (void)child->kill();
  // Events are read until none remain.
  while (child->next_event()) {
  }
}

}  // namespace vx::exporter
