/*
 * Builds the FFmpeg input arguments for a still picture and can record, in an InputList, which of
 * the list's arguments it took. Both public builders share picture_args: the looped form repeats
 * the picture for a duration, and the read form decodes it once. add_picture_input appends the
 * looped form and, when a drawn size is given, notes the picture's argument slice.
 */
#include "export/picture_input.hpp"

#include <algorithm>

#include "export/graph_text.hpp"
#include "export/timeline.hpp"
#include "media/ffmpeg.hpp"

namespace vx::exporter {

namespace {

// Only the last four characters are compared, with ASCII capitals lowered, so "A.GIF" matches; a
// path shorter than four characters never does.
bool is_gif(std::string_view path) {
  if (path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == ".gif";
}

std::vector<std::string> picture_args(std::string_view path, bool looped, double seconds,
                                      std::optional<std::uint32_t> fps) {
  std::vector<std::string> args{"-f", "image2", "-pattern_type", "none"};
  if (is_gif(path)) args.insert(args.end(), {"-c:v", "gif"});
  // A negative duration is clamped to zero before it is written.
  if (looped) args.insert(args.end(), {"-loop", "1", "-t", fixed(std::max(seconds, 0.0), 3)});
  if (fps) args.insert(args.end(), {"-r", integer(*fps)});
  // A still gains nothing from more than one decoding thread.
  args.insert(args.end(), media::kOneThread.begin(), media::kOneThread.end());
  // The file comes last because FFmpeg applies the options written before "-i" to that input.
  args.insert(args.end(), {"-i", media::file_arg(path)});
  return args;
}

}  // namespace

std::vector<std::string> picture_input_args(std::string_view path, double seconds,
                                            std::optional<std::uint32_t> fps) {
  return picture_args(path, true, seconds, fps);
}

std::vector<std::string> picture_read_args(std::string_view path) {
  return picture_args(path, false, 0, std::nullopt);
}

std::size_t add_picture_input(InputList& inputs, std::string_view path, double seconds,
                              std::optional<std::uint32_t> fps, std::optional<DrawnSize> drawn) {
  const std::vector<std::string> args = picture_input_args(path, seconds, fps);
  // The argument count before the add is where this input's arguments begin, so the noted
  // PictureUse covers exactly args.size() arguments from there.
  const std::size_t first = inputs.arg_count();
  const std::size_t idx = inputs.add(args);
  if (drawn) inputs.note_picture({first, args.size(), std::string(path), seconds, fps, *drawn});
  return idx;
}

}  // namespace vx::exporter
