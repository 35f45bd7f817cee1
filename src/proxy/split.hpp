#pragma once
// The audio split: chosen audio streams of a file into FLAC tracks in the proxy folder, in one
// FFmpeg run.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"
#include "proxy/probe.hpp"

namespace vx::proxy {

inline constexpr std::string_view kSplitFailed = "couldn't separate the audio tracks in this file";

struct SplitTrack {
  std::uint32_t index = 0;
  std::string label;  // the stream's label, unchanged
  std::string path;   // "{slug}-a{index}.flac" in the proxy folder
};
void to_json(json::Out& j, const SplitTrack& t);

// Command. One track per element of `streams`, in that order. The tracks are written under work
// names and renamed only when FFmpeg succeeded, so a failed split never harms tracks that were
// already there.
Result<std::vector<SplitTrack>> split_audio(App& app, std::string key, std::string path,
                                            std::vector<AudioStreamInfo> streams);
// The same, ended as a failed split once its tracks have not grown for `stall_period` (the
// command's is media::kStallPeriod).
Result<std::vector<SplitTrack>> split_audio_tracks(App& app, std::string key, std::string path,
                                                   std::vector<AudioStreamInfo> streams,
                                                   std::chrono::milliseconds stall_period);

}  // namespace vx::proxy
