#pragma once
// The one form of every still-picture input of an export (main-track pictures, layers and
// overlay elements), and what the graph does with each picture first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::exporter {

class InputList;

// A rectangle of whole pixels of a picture.
struct PictureRegion {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The largest size the graph draws a picture at: what its first scale makes of it, whatever
// the zoom does afterwards. A picture larger than this costs FFmpeg its full size in every
// frame it holds for no pixel of the output.
struct DrawnSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool fit = false;   // fitted inside width × height keeping its proportions; else stretched
  bool rgba = false;  // made rgba before that scale
  // The part of the picture (at that size) that the graph draws from at all, when it is drawn
  // cut: the rest never reaches the output.
  std::optional<PictureRegion> cut;
};

// Fitted into the frame, as the main track (`rgba` false) and the layers (`rgba` true) do first.
inline DrawnSize fitted_into(std::uint32_t width, std::uint32_t height, bool rgba) {
  return DrawnSize{width, height, true, rgba, std::nullopt};
}

// A picture input as the argument list holds it: its arguments are those from `first_arg` on,
// `arg_count` of them.
struct PictureUse {
  std::size_t first_arg = 0;
  std::size_t arg_count = 0;
  std::string path;
  double seconds = 0;
  std::optional<std::uint32_t> fps;
  DrawnSize drawn;
};

// The arguments of the picture repeated for `seconds`, at `fps` when given. It is read by the
// image demuxer with patterns off, so a "%" in the path never turns it into a numbered
// sequence; a GIF (by its extension) is decoded as a GIF still, its first frame, since the
// image demuxer cannot tell its codec from the name. The path is opened as a file only.
std::vector<std::string> picture_input_args(std::string_view path, double seconds,
                                            std::optional<std::uint32_t> fps);
// The same arguments without the repetition: the picture read once.
std::vector<std::string> picture_read_args(std::string_view path);

// Adds the picture as an input; with `drawn`, it is noted among the list's pictures.
std::size_t add_picture_input(InputList& inputs, std::string_view path, double seconds,
                              std::optional<std::uint32_t> fps,
                              std::optional<DrawnSize> drawn = std::nullopt);

}  // namespace vx::exporter
