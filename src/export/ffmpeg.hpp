#pragma once
// The FFmpeg pieces the export uses from the shared media layer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "proxy/ffmpeg.hpp"
#include "proxy/text.hpp"

namespace vx::exporter {

using proxy::ffmpeg_command;
using proxy::file_arg;
using proxy::split_lines;
using proxy::trim;

// An optional single sign, then one or more ASCII digits, within the range of int64.
std::optional<std::int64_t> read_i64(std::string_view s);

// "-c:v" with the build's H.264 encoder, "-preset" "veryfast" with libx264, "-pix_fmt" "yuv420p":
// a 4:4:4 source would otherwise give a stream that browsers cannot play.
std::vector<std::string> h264_args();

// Kills the child and waits for its end, so that nothing writes the output any more.
void end_child(const platform::ChildHandle& child);

}  // namespace vx::exporter
