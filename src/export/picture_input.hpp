#pragma once
// The one form of every still-picture input of an export (main-track pictures, layers and
// overlay elements).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "export/timeline.hpp"

namespace vx::exporter {

// The picture repeated for `seconds`, at `fps` when given. It is read by the image demuxer
// with patterns off, so a "%" in the path never turns it into a numbered sequence; a GIF
// (by its extension) is decoded as a GIF still, its first frame, since the image demuxer
// cannot tell its codec from the name. The path is opened as a file only.
std::size_t add_picture_input(InputList& inputs, std::string_view path, double seconds,
                              std::optional<std::uint32_t> fps);

}  // namespace vx::exporter
