#include "media/ffmpeg.hpp"

namespace vx::proxy {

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

}  // namespace vx::proxy
