#pragma once
// Media probing: what a file holds, read from FFmpeg's "-i" stream report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"
#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::proxy {

// One audio stream of a media file, as probe_media writes it and split_audio reads it back.
struct AudioStreamInfo {
  std::uint32_t index = 0;  // ordinal among the file's audio streams: FFmpeg's "0:a:{}"
  std::string codec;
  std::string channels;
  std::string label;

  static const json::Record<AudioStreamInfo>& record();
  friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;
};
void to_json(json::Out& j, const AudioStreamInfo& s);

struct ProbeResult {
  std::optional<double> durationSec;  // written as null when absent or not finite
  bool hasVideo = false;
  std::vector<AudioStreamInfo> audio;  // in report order
};
void to_json(json::Out& j, const ProbeResult& r);

// Never fails: an empty or unrelated text gives {null, false, []}.
ProbeResult parse_ffmpeg_info(std::string_view report);

// "H:M:S" (each part trimmed, any float form) to seconds; none with fewer than three parts or a
// part that does not read. Parts after the third are ignored.
std::optional<double> parse_clock_seconds(std::string_view text);

// Command: runs "ffmpeg -hide_banner -i file:{path}" and parses its report. FFmpeg's own
// failure (a missing or unreadable file) is no error: the report then yields little or nothing.
// Past media::kProbeLimit (waiting for a place to start included): "probe failed: no answer
// within 30 seconds".
Result<ProbeResult> probe_media(App& app, std::string path);

}  // namespace vx::proxy
