#pragma once
// The filter chain of one clip of the main track: retiming, the fit into the output frame,
// censor boxes, the transform (flips, crop, zoom, rotation, placement, animation, shake), the
// colour look, finishing effects and fades. Pure text construction; nothing here can fail.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/manifest.hpp"

namespace vx::exporter {

// The output geometry: W, H and FPS of RenderOutputSpec.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  // Pictures enlarged past the frame are drawn as the part the frame shows; false draws them
  // whole, as a reference render that has the memory for it does.
  bool cut = true;
};

// The fields of a clip that its chain reads, borrowed from a segment or a plan entry.
struct ClipView {
  double durSec = 0;
  bool isImage = false;
  bool frozen = false;
  double speed = 1.0;
  const RenderTransform* transform = nullptr;  // null: no transform
  std::string_view colorLook;
  const Effects* effects = nullptr;  // null: no finishing effects
  double fadeInSec = 0;
  double fadeOutSec = 0;
  std::span<const Censor> censors;
};

// The view of a manifest segment or a planned clip: both carry the same clip fields.
template <class Clip>
ClipView clip_view(const Clip& c) {
  return ClipView{c.durSec,
                  c.isImage,
                  c.frozen,
                  c.speed,
                  c.transform ? &*c.transform : nullptr,
                  c.colorLook,
                  c.effects ? &*c.effects : nullptr,
                  c.fadeInSec,
                  c.fadeOutSec,
                  c.censors};
}

// Appends the clip's chains (each entry one chain, or chains joined with ";") to `chains`;
// its output is labelled "[{prefix}{index}]". `tail` goes after the final
// ",format=yuv420p,setsar=1". True only when the clip needs nothing beyond the base chain.
bool build_segment_chain(std::size_t index, const ClipView& clip, const Frame& frame,
                         std::string_view tail, std::string_view prefix,
                         std::vector<std::string>& chains);

// Fit inside W×H keeping the aspect, centre on a W×H canvas, FPS, yuv420p, square pixels.
std::string base_scale_chain(const Frame& frame);

// Whether the segment, as the manifest gives it, needs anything beyond the base chain.
bool probe_segment_chain(const RenderSegment& segment);

// The freeze or speed change of a clip, written before its fit: empty or ending with ",".
std::string retime_filters(const ClipView& clip, std::uint32_t fps);

// Pieces appended inside a chain: each is empty or starts with ",".
std::string look_filter(std::string_view name);
std::string fade_filters(double fadeInSec, double fadeOutSec, double dur);
std::string finish_filters(std::size_t index, const Effects* effects);

// The censor boxes over the picture at `label`: their chains joined with ";", and the label
// of the censored picture.
std::pair<std::string, std::string> censor_filters(std::string_view label,
                                                   std::span<const Censor> censors,
                                                   std::uint32_t W, std::uint32_t H,
                                                   std::size_t index);

}  // namespace vx::exporter
