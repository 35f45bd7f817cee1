#include "export/picture_input.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "export/graph_text.hpp"
#include "media/ffmpeg.hpp"

namespace vx::exporter {

namespace {

bool is_gif(std::string_view path) {
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == ".gif";
}

}  // namespace

std::size_t add_picture_input(InputList& inputs, std::string_view path, double seconds,
                              std::optional<std::uint32_t> fps) {
  std::vector<std::string> args{"-f", "image2", "-pattern_type", "none"};
  if (is_gif(path)) args.insert(args.end(), {"-c:v", "gif"});
  args.insert(args.end(), {"-loop", "1", "-t", fixed(std::max(seconds, 0.0), 3)});
  if (fps) args.insert(args.end(), {"-r", integer(*fps)});
  args.insert(args.end(), {"-i", media::file_arg(path)});
  return inputs.add(args);
}

}  // namespace vx::exporter
