#pragma once
// The main video track as one stream "[vseq]": clips ordered by start time, black where the
// timeline has holes, every piece an FFmpeg input with its clip chain, joined back to back
// (concat path) or pairwise with transitions (crossfade path).
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "export/clip_chain.hpp"
#include "export/manifest.hpp"
#include "export/picture_input.hpp"
#include "base/result.hpp"

namespace vx::exporter {

// A hole of this length or less is not filled.
inline constexpr double kTimelineTolerance = 0.01;
// Clips and gaps together, per export.
inline constexpr std::size_t kMaxPieces = 200;

// The export's FFmpeg inputs under construction: appends each input's arguments to the job's
// argument list and numbers the inputs in the order FFmpeg does.
class InputList {
 public:
  explicit InputList(std::vector<std::string>& args) : args_(&args) {}

  // Appends the arguments (ending with "-i" and the source); the index the input received.
  std::size_t add(std::initializer_list<std::string_view> args);
  std::size_t add(std::span<const std::string> args);
  std::size_t next_index() const { return next_; }
  std::size_t arg_count() const { return args_->size(); }

  // The picture inputs, with the sizes they are drawn at, in the order they were added.
  void note_picture(PictureUse use) { pictures_.push_back(std::move(use)); }
  const std::vector<PictureUse>& pictures() const { return pictures_; }

 private:
  std::vector<std::string>* args_;
  std::size_t next_ = 0;
  std::vector<PictureUse> pictures_;
};

// A clip's input: a picture looped for its length (noted as drawn at `picture`), two frames of
// a frozen clip, or the stretch of source that fills durSec at `speed`. Sources are opened as
// files only.
std::size_t add_clip_input(InputList& inputs, std::string_view sourcePath, double srcInSec,
                           double durSec, bool isImage, bool frozen, double speed,
                           std::uint32_t fps,
                           std::optional<DrawnSize> picture = std::nullopt);

// Ascending atSec, stable: equal starts keep their manifest order.
void sort_segments_by_at(std::vector<const RenderSegment*>& segments);

// One piece of the concat path's timeline.
struct PlanGap {
  double durSec = 0;  // always above the tolerance
};
struct PlanClip {
  std::string sourcePath;
  double srcInSec = 0;  // not below 0
  double durSec = 0;    // above 0
  double speed = 1.0;   // above 0
  double fadeInSec = 0;
  double fadeOutSec = 0;
  bool isImage = false;
  bool frozen = false;
  std::optional<RenderTransform> transform;
  std::optional<Effects> effects;
  std::string colorLook;
  std::vector<Censor> censors;
  // A hole within the tolerance after the clip (before the next clip or the manifest's end):
  // not filled with black, the clip holds its last frame over it so nothing shifts.
  double holeAfterSec = 0;
};
using PlanEntry = std::variant<PlanGap, PlanClip>;

// Errors: "clip \"{}\" has no duration", "nothing to render",
// "timeline has too many segments for one export ({} > {})".
Result<std::vector<PlanEntry>> plan_timeline(const RenderManifest& manifest);

// Every piece is cut to its frames on the output's grid (frame_plan.hpp), so the sequence is
// exactly as many frames as planned.
std::string build_concat_sequence(InputList& inputs, const std::vector<PlanEntry>& entries,
                                  const Frame& frame);

// The crossfade path joins the track when any of its clips asks for a transition; the concat
// path otherwise.
bool takes_xfade_path(std::span<const RenderSegment> video);

// References to the track's segments in sort_segments_by_at order.
std::vector<const RenderSegment*> sorted_track(std::span<const RenderSegment> video);

// How long the crossfade path's sequence of `sorted` runs before the black it adds to reach
// durationSec: each piece's length (a segment's durSec with its pads, a hole it holds over, a
// gap) less the transitions, as build_xfade_sequence joins them. It asks nothing of the track:
// a segment without a duration, which the builder refuses, is measured all the same.
double xfade_sequence_sec(std::span<const RenderSegment* const> sorted, std::uint32_t fps);

// `sorted` is the whole video track after sort_segments_by_at. Same errors as plan_timeline.
// Pieces are cut to their frames as on the concat path; transitions are measured in those
// frames. The sequence is durationSec long, black after the joined pieces (xfade_sequence_sec),
// or as long as they are when that is longer.
Result<std::string> build_xfade_sequence(InputList& inputs,
                                         std::span<const RenderSegment* const> sorted,
                                         const Frame& frame, double durationSec);

// The transitions xfade is asked for by name; any other name becomes "fade".
inline constexpr std::array<std::string_view, 15> kTransitions{
    "fade",       "dissolve",    "fadeblack",  "fadewhite",   "wipeleft",
    "wiperight",  "slideleft",   "slideright", "slideup",     "slidedown",
    "smoothleft", "smoothright", "circleopen", "circleclose", "pixelize"};
std::string_view transition_name(std::string_view type);

// FFmpeg refuses longer transitions.
inline constexpr double kMaxTransitionSec = 60.0;

}  // namespace vx::exporter
