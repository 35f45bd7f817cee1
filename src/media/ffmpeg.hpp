#pragma once
// How every FFmpeg user starts the sidecar and hands it paths.
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"

namespace vx::media {

// The sidecar "ffmpeg" beside the program; "ffmpeg sidecar unavailable: {}" when it cannot be
// named.
Result<platform::CommandLine> ffmpeg_command(const App& app);

// A path for FFmpeg that can only ever be a local file: without the "file:" protocol FFmpeg
// would open "concat:", "pipe:" or "http://" inputs and read a leading "-" as an option.
std::string file_arg(std::string_view path);

// The video encoder of the build for H.264 that every browser plays: "-c:v" and the encoder,
// "-preset" "veryfast" with libx264, then "-pix_fmt" "yuv420p".
std::vector<std::string> h264_args();

}  // namespace vx::media
