#pragma once
// A picture enlarged past the frame is scaled up whole in every frame: a 64 × 64 element at
// scale 50 of a 320 × 240 export became 16,000 × 12,000 pixels a frame, of which the output
// shows 320 × 240. The cut form draws only the part of the picture that can fall inside the
// frame: that part is cut from the picture before it is scaled up (and rotated), and placed so
// that every pixel lands where the enlarged picture would have put it. The output then differs
// from the whole enlarged picture by resampling at the cut only.
//
// The geometry is sampled at the times the graph evaluates it; where an animation changes the
// visible part a lot (a slow zoom into a detail), the picture's time is split into pieces, each
// with its own cut, drawn only in its own stretch of time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <optional>
#include <vector>

#include "export/picture_input.hpp"

namespace vx::exporter {

// How the uncut graph draws the picture at one time: scaled to qw × qh, rotated by `theta`
// radians (clockwise) about its centre onto a canvas of d × d when `rotates`, and centred at
// (cx, cy) of the output.
struct DrawnAt {
  double t = 0;
  double qw = 0, qh = 0;
  bool rotates = false;
  double theta = 0;
  double d = 0;
  double cx = 0, cy = 0;
};

// The same quantities as the graph's expressions (of its `t`), and what the cut works on.
struct CutPlan {
  double pw = 0, ph = 0;    // the picture entering the zoom
  std::uint32_t W = 0, H = 0;
  std::string qw, qh;       // the zoom's width and height
  std::string theta;        // radians; empty when the picture is not rotated
  std::string d;            // the uncut rotation canvas
  std::string fill;         // the rotation canvas's colour
  std::string cx, cy;       // the picture's centre in the output
  bool even = false;        // the cut keeps even offsets and sizes (subsampled chroma)
  bool mirror_x = false;    // cut the mirrored place: the picture is flipped after the cut
  bool mirror_y = false;
  bool may_split = true;    // false: one cut for the whole time, whatever it moves
  std::vector<DrawnAt> samples;  // in time order
};

// One cut: its filters (from "crop=" on, ending with the scale or the rotation), the overlay's
// x and y, and the stretch of time it is drawn in (empty: always).
struct CutPiece {
  std::string crop;       // "crop=…"
  PictureRegion region;   // what that crop takes, in the picture entering the zoom
  std::string zoom;       // ",scale=…", what of it the frame shows, and the rotation
  std::string x, y;
  std::string when;
};

std::vector<CutPiece> cut_pieces(const CutPlan& plan);

// The part of the picture that all the pieces take from; none when that is all of it.
std::optional<PictureRegion> pieces_region(const std::vector<CutPiece>& pieces, std::uint32_t pw,
                                           std::uint32_t ph);

// The pieces cut from `region` of the picture instead of the whole: their crops moved by its
// corner. Gives the crop that brings the whole picture to the region, and that leaves a picture
// which is that region already as it is.
std::string cut_to_region(std::vector<CutPiece>& pieces, const PictureRegion& region);

// Whether a picture drawn this way costs more than `multiple` frames in either direction (the
// rotation canvas against the frame's diagonal): past it, the cut form is drawn.
bool drawn_past(const std::vector<DrawnAt>& samples, std::uint32_t W, std::uint32_t H,
                double multiple);

// The eased progress as the graph's easing expression gives it.
double eased(std::string_view easing, double progress);

// `a` moving to `b` as the graph's animated value does (constants read back as written).
double anim_value(double a, double b, double e);

// Sample times from `from` to `to` at `step` (both ends included), at most `limit` of them.
std::vector<double> sample_times(double from, double to, double step, std::size_t limit = 20000);

// The labels of one picture's cut chains: the pieces' pictures "[{img}{tag}]" (one piece) or
// "[{img}{tag}_{j}]", the copies of the picture "[{part}{tag}_{j}]" and the overlays between
// the first and the last "[{mid}{tag}_{j}]".
struct CutLabels {
  std::string img, part, mid, tag;
};

// The chains that draw the pieces: `pre` is the picture's chain up to the zoom (ending with a
// label or a filter), `between` the filters that follow the cut, before the zoom (each with a
// leading ","), `base` what the picture is drawn over, `out` the result's label. `options` are
// the overlay's own (":eval=frame:..."), `enable` the uncut overlay's condition (empty: none).
// Gives (the pictures' chains, the overlays' chains), each joined with ";".
std::pair<std::string, std::string> cut_chains(const std::vector<CutPiece>& pieces,
                                               const std::string& pre, const std::string& between,
                                               const std::string& base, const std::string& out,
                                               const CutLabels& labels, const std::string& options,
                                               const std::string& enable);

}  // namespace vx::exporter
