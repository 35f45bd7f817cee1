#pragma once
// The pieces of the main track placed on the output's frame grid. A piece runs from frame
// round(start × FPS) to frame round(end × FPS), so the counts add up without drift and a
// timeline of T seconds is round(T × FPS) frames, whatever the sources give. Every piece is
// then cut to its count (and its last frame held when the source ends early).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vx::exporter {

// A piece as the sequence joins it, in seconds.
struct PieceSpan {
  double lengthSec = 0;   // how long the piece plays, holes it covers included
  double overlapSec = 0;  // how much of it blends into the stream before it (0: a plain join)
  bool gap = false;       // black filler, which may be folded into a neighbour
};

// The same piece in output frames.
struct PieceFrames {
  std::int64_t frames = 0;   // frames the piece's stream is cut to
  std::int64_t overlap = 0;  // frames blended with the stream before it; 0: a plain join
  bool dropped = false;      // a gap too short to stand alone, folded into a neighbour
};

// Places the pieces on the grid of `fps` frames per second. A piece the joins cannot measure
// (under two frames, where FFmpeg's concat gives it no duration) is avoided: a gap that short
// is folded into the piece before it (or after it, at the start), any other piece gets two
// frames, taken back from the pieces after it so the total stays the planned count. A piece
// without `overlapSec` never overlaps, whatever the rounding; an overlap never exceeds the
// piece or the stream it blends into, so a blend cannot wait for frames that never come.
std::vector<PieceFrames> plan_frames(std::span<const PieceSpan> pieces, std::uint32_t fps);

// The piece's stream cut to exactly `frames` frames, numbered from 0 on the output's rate: a
// source that ends early is held on its last frame for the rest. The frames are numbered by
// count, not by their timestamps, because a hold after a head pad (tpad) stamps its frames
// from the unpadded end and they would collide.
std::string exact_length_tail(std::int64_t frames);

}  // namespace vx::exporter
