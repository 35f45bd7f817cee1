#include "export/frame_plan.hpp"

#include <algorithm>

#include "export/graph_text.hpp"

namespace vx::exporter {

namespace {

// The fewest frames FFmpeg's concat can give a duration: it measures a segment by its frames'
// mean spacing.
constexpr std::int64_t kMinFrames = 2;

std::int64_t frame_at(double sec, std::uint32_t fps) { return round_whole(sec * fps); }

// Folds too-short gaps into a neighbour; the folded gap's frames play as that neighbour.
void fold_short_gaps(std::vector<PieceFrames>& out, std::span<const PieceSpan> pieces) {
  std::size_t kept = out.size();
  for (std::size_t j = 0; j < out.size() && kept > 1; ++j) {
    if (!pieces[j].gap || out[j].frames >= kMinFrames) continue;
    out[j].dropped = true;
    --kept;
    std::size_t prev = j;
    while (prev > 0 && out[prev - 1].dropped) --prev;
    if (prev > 0) {
      // The piece before runs on to where the gap ended; a blend into the gap goes with it.
      out[prev - 1].frames += out[j].frames - out[j].overlap;
      continue;
    }
    // At the start: the next piece starts where the gap did.
    for (std::size_t k = j + 1; k < out.size(); ++k) {
      if (out[k].dropped) continue;
      out[k].frames += out[j].frames - out[k].overlap;
      out[k].overlap = 0;
      break;
    }
  }
}

// Gives every kept piece at least two frames, repaying the frames from later pieces (then
// earlier ones) that can spare them.
void raise_short_pieces(std::vector<PieceFrames>& out) {
  std::vector<PieceFrames*> kept;
  for (auto& p : out)
    if (!p.dropped) kept.push_back(&p);
  if (kept.size() < 2) {
    if (!kept.empty()) kept[0]->frames = std::max<std::int64_t>(kept[0]->frames, 1);
    return;
  }
  auto spare = [](const PieceFrames& p) {
    return p.frames - std::max(kMinFrames, p.overlap);
  };
  std::int64_t owed = 0;
  for (PieceFrames* p : kept) {
    if (p->frames < kMinFrames) {
      owed += kMinFrames - p->frames;
      p->frames = kMinFrames;
    } else if (owed > 0) {
      const std::int64_t take = std::min(owed, spare(*p));
      p->frames -= take;
      owed -= take;
    }
  }
  for (auto it = kept.rbegin(); it != kept.rend() && owed > 0; ++it) {
    const std::int64_t take = std::min(owed, std::max<std::int64_t>(spare(**it), 0));
    (*it)->frames -= take;
    owed -= take;
  }
}

// A blend never takes more frames than either side has: xfade waits forever for frames of
// its second input that never come.
void bound_overlaps(std::vector<PieceFrames>& out) {
  std::int64_t joined = 0;
  bool first = true;
  for (auto& p : out) {
    if (p.dropped) continue;
    if (first) {
      p.overlap = 0;
      first = false;
    } else {
      p.overlap = std::clamp<std::int64_t>(p.overlap, 0, std::min(p.frames, joined));
    }
    joined += p.frames - p.overlap;
  }
}

}  // namespace

std::vector<PieceFrames> plan_frames(std::span<const PieceSpan> pieces, std::uint32_t fps) {
  std::vector<PieceFrames> out;
  out.reserve(pieces.size());
  double end = 0;           // where the joined stream ends, in seconds
  std::int64_t end_f = 0;   // and in frames
  for (const PieceSpan& p : pieces) {
    const double len = std::max(p.lengthSec, 0.0);
    const double overlap = std::clamp(p.overlapSec, 0.0, std::min(end, len));
    const double start = end - overlap;
    // A plain join starts on the frame the stream ends at: rounding `end` on its own can fall
    // a frame short of it, which would blend a piece that asked for no transition.
    const std::int64_t start_f = overlap > 0 ? frame_at(start, fps) : end_f;
    const std::int64_t stop_f = std::max(frame_at(start + len, fps), start_f);
    out.push_back(PieceFrames{stop_f - start_f, end_f - start_f, false});
    end = start + len;
    end_f = std::max(end_f, stop_f);
  }
  fold_short_gaps(out, pieces);
  raise_short_pieces(out);
  bound_overlaps(out);
  return out;
}

std::string exact_length_tail(std::int64_t frames) {
  // setpts truncates its value, and N/FRAME_RATE/TB is a hair under N for many N (3 at 10 fps,
  // 123 at 30): two frames would share a timestamp, and the next join would start a frame
  // early. Rounded, every frame gets its own tick.
  return fill(",tpad=stop_mode=clone:stop={0},trim=end_frame={0},setpts=round(N/FRAME_RATE/TB)",
              {integer(frames)});
}

}  // namespace vx::exporter
