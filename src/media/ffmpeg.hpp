#pragma once
// How this subsystem starts the FFmpeg sidecar and hands it paths.
#include <string>
#include <string_view>

#include "lib/app.hpp"
#include "base/result.hpp"
#include "platform/process.hpp"

namespace vx::proxy {

// The sidecar "ffmpeg" beside the program; "ffmpeg sidecar unavailable: {}" when it cannot be
// named.
Result<platform::CommandLine> ffmpeg_command(const App& app);

// A path for FFmpeg that can only ever be a local file: without the "file:" protocol FFmpeg
// would open "concat:", "pipe:" or "http://" inputs and read a leading "-" as an option.
std::string file_arg(std::string_view path);

}  // namespace vx::proxy
