#pragma once
// How every FFmpeg user starts the sidecar and hands it paths.
#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "base/result.hpp"
#include "platform/local_file.hpp"
#include "platform/process.hpp"

namespace vx::media {

// The sidecar "ffmpeg" beside the program; "ffmpeg sidecar unavailable: {}" when it cannot be
// named.
Result<platform::CommandLine> ffmpeg_command(const App& app);

// A path for FFmpeg that can only ever be a local file: without the "file:" protocol FFmpeg
// would open "concat:", "pipe:" or "http://" inputs and read a leading "-" as an option.
std::string file_arg(std::string_view path);

// The path FFmpeg is to read for a page's media path: the regular local file found there, as
// the system knows it. Whatever open_local_file refuses never reaches FFmpeg, which would block
// for good opening a FIFO or a terminal and read folders and kernel files as it pleases.
std::expected<std::string, platform::LocalFileRefusal> input_path(std::string_view path);

// "-threads" "1": before an input it is decoded on one thread, before the output encoded on
// one. FFmpeg's default is a pool of a thread per core for each, which a graph of many inputs
// multiplies into thousands of threads, each holding its own frames.
inline constexpr std::array<std::string_view, 2> kOneThread = {"-threads", "1"};

// "-threads" and the encoder's thread count, before the output: as many as libx264 takes on
// its own (one and a half per core), but never more than on 8 cores. Each of them holds frames
// of its own (about 100 MiB at 4K), so on a machine of many cores the encoder alone would
// outgrow the memory limit, for little speed: the export's graph runs on one thread.
std::vector<std::string> encoder_thread_args();

// The video encoder of the build for H.264 that every browser plays: "-c:v" and the encoder,
// "-preset" "veryfast" with libx264, then "-pix_fmt" "yuv420p".
std::vector<std::string> h264_args();

}  // namespace vx::media
