#pragma once
// Pictures composed over the main video sequence: picture-in-picture layers (video clips or
// stills) in manifest order, then overlay elements (base64 pictures from the manifest) from the
// lowest `z` up. Both keep the picture's transparency.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "export/clip_chain.hpp"
#include "export/manifest.hpp"
#include "export/timeline.hpp"
#include "export/work_folder.hpp"
#include "base/result.hpp"

namespace vx::exporter {

// (chains joined with ";", the label of the last overlay). Labels: "[lnz{i}]", "[limg{i}]",
// "[lay{i}]"; a layer's censor boxes and glow use i + 10000.
std::pair<std::string, std::string> build_video_layers(InputList& inputs, std::string_view base,
                                                       std::span<const RenderSegment> layers,
                                                       const Frame& frame);

// A copy by ascending `z`, stable; a pair with a value that is not a number counts as equal.
std::vector<OverlayEl> sort_overlay_elements_by_z(std::span<const OverlayEl> elements);

// Strict standard base64 (RFC 4648 alphabet, closing "=" required) after white space is
// trimmed at both ends; nothing when it is not.
std::optional<std::string> decode_base64_picture(std::string_view text);

// Writes each element's picture as "ovel{k}.png" in the work folder and overlays it. Labels:
// "[oimg{k}]", "[ovel_out{k}]". Errors: "overlay-el dir failed: {}",
// "overlay element PNG decode failed", "overlay element PNG refused: {}" (not a whole PNG
// within the size bound, checked before it is written), "overlay-el write failed: {}".
Result<std::pair<std::string, std::string>> build_overlay_elements(
    InputList& inputs, std::string_view base, std::span<const OverlayEl> sorted,
    const Frame& frame, double durationSec, ExportWorkFolder& work);

}  // namespace vx::exporter
