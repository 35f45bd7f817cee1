/*
 * Builds the pieces of an FFmpeg command line: the sidecar command found in the resource folder,
 * input paths checked through open_local_file, the "file:" prefix, and the encoder's thread and
 * codec arguments.
 */
#include "media/ffmpeg.hpp"

#include <algorithm>
#include <thread>

#include "build_settings.hpp"

namespace vx::media {

Result<platform::CommandLine> ffmpeg_command(const App& app) {
  constexpr std::string_view phrase = "ffmpeg sidecar unavailable";
  auto dir = app.resource_dir();
  if (!dir) return fail(step_error(phrase, dir.error()));
  auto cmd = platform::sidecar_command(*dir, "ffmpeg");
  if (!cmd) return fail(step_error(phrase, cmd.error()));
  return cmd;
}

std::string file_arg(std::string_view path) {
  std::string s = "file:";
  s.append(path);
  return s;
}

std::expected<std::string, platform::LocalFileRefusal> input_path(std::string_view path) {
  auto file = platform::open_local_file(std::filesystem::path(path));
  if (!file) return std::unexpected(std::move(file.error()));
  // FFmpeg gets the path of the file that was opened, not the page's text.
  return file->path();
}

std::vector<std::string> encoder_thread_args() {
  constexpr unsigned kMost = 12;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // One and a half per core, at least 1 and at most 12: 4 cores give 6, 1 core gives 1, and 16
  // cores give 24, cut to 12.
  return {"-threads", std::to_string(std::min(kMost, std::max(1u, cores * 3 / 2)))};
}

std::vector<std::string> h264_args() {
  std::vector<std::string> a = {"-c:v", std::string(build::h264_encoder)};
  // libx264 would keep a 4:4:4 source's chroma, which browsers cannot play.
  if (build::h264_encoder == "libx264") a.insert(a.end(), {"-preset", "veryfast"});
  a.insert(a.end(), {"-pix_fmt", "yuv420p"});
  return a;
}

}  // namespace vx::media
