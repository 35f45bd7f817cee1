#pragma once
// Media made by the real FFmpeg from its lavfi sources, once per build folder: the CTest fixture
// "proxy_media" makes it before the tests that need it, and a test binary run by hand makes it
// on first use.
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace vx::test {

struct Media {
  std::filesystem::path av3;     // 2 s video + audio: aac mono (eng), flac stereo (title), pcm 5.1
  std::filesystem::path audio;   // 2 s aac stereo, no video
  std::filesystem::path video;   // 2 s video, no audio
  std::filesystem::path clip;    // 4 s 320x240 video in 4:4:4 + stereo audio
  std::filesystem::path longer;  // 20 s video + audio: long enough to cancel mid-job
  std::filesystem::path not_media;  // a text file
};

// The fixture set; made when missing.
const Media& media();

// The sidecar beside the build's programs.
std::filesystem::path sidecar();

// ffprobe's "key=value" lines for the streams of a file (codec_name, pix_fmt, width, height,
// channels), one block per stream.
std::string ffprobe_streams(const std::filesystem::path& file);

}  // namespace vx::test
