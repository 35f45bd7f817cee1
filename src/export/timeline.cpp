#include "export/timeline.hpp"

#include <algorithm>
#include <limits>

#include "export/frame_plan.hpp"
#include "export/graph_text.hpp"
#include "export/picture_input.hpp"
#include "media/ffmpeg.hpp"

namespace vx::exporter {

namespace {

const std::string& display_name(const RenderSegment& s) {
  return s.label.empty() ? s.sourcePath : s.label;
}

std::string no_duration(const RenderSegment& s) {
  return "clip \"" + display_name(s) + "\" has no duration";
}

Result<void> check_piece_count(std::size_t n) {
  if (n == 0) return fail("nothing to render");
  if (n > kMaxPieces)
    return fail("timeline has too many segments for one export (" + std::to_string(n) + " > " +
                std::to_string(kMaxPieces) + ")");
  return {};
}

std::size_t add_gap_input(InputList& inputs, double d, const Frame& frame) {
  const std::string t = fixed(std::max(d, 0.0), 3);
  const std::string src = fill("color=c=black:s={}x{}:r={}",
                               {integer(frame.width), integer(frame.height), integer(frame.fps)});
  return inputs.add({"-f", "lavfi", "-t", t, "-i", src});
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size() + sep.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

double positive_speed(double speed) { return speed > 0 ? speed : 1.0; }

}  // namespace

std::size_t InputList::add(std::initializer_list<std::string_view> args) {
  for (auto a : args) args_->emplace_back(a);
  return next_++;
}

std::size_t InputList::add(std::span<const std::string> args) {
  args_->insert(args_->end(), args.begin(), args.end());
  return next_++;
}

std::size_t add_clip_input(InputList& inputs, std::string_view sourcePath, double srcInSec,
                           double durSec, bool isImage, bool frozen, double speed,
                           std::uint32_t fps, std::optional<DrawnSize> picture) {
  if (isImage) return add_picture_input(inputs, sourcePath, durSec, fps, picture);
  const double length = frozen ? 2.0 / fps : durSec * speed;
  // One decoding thread per clip: a graph reads all its clips and layers at once, so the
  // cores are busy anyway, and a decoder's pool holds frames of its own in every thread.
  return inputs.add({"-ss", fixed(std::max(srcInSec, 0.0), 3), "-t", fixed(std::max(length, 0.0), 3),
                     media::kOneThread[0], media::kOneThread[1], "-i", media::file_arg(sourcePath)});
}

void sort_segments_by_at(std::vector<const RenderSegment*>& segments) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const RenderSegment* a, const RenderSegment* b) { return a->atSec < b->atSec; });
}

Result<std::vector<PlanEntry>> plan_timeline(const RenderManifest& manifest) {
  const std::vector<const RenderSegment*> sorted = sorted_track(manifest.video);
  std::vector<PlanEntry> entries;
  double cursor = 0;
  for (const RenderSegment* s : sorted) {
    if (!(s->durSec > 0)) return fail(no_duration(*s));
    const double at = s->atSec < 0 ? 0.0 : s->atSec;
    if (at > cursor + kTimelineTolerance)
      entries.emplace_back(PlanGap{at - cursor});
    else if (at > cursor && !entries.empty())
      std::get<PlanClip>(entries.back()).holeAfterSec = at - cursor;
    entries.emplace_back(PlanClip{s->sourcePath, s->srcInSec < 0 ? 0.0 : s->srcInSec, s->durSec,
                                  positive_speed(s->speed), s->fadeInSec < 0 ? 0.0 : s->fadeInSec,
                                  s->fadeOutSec < 0 ? 0.0 : s->fadeOutSec, s->isImage, s->frozen,
                                  s->transform, s->effects, s->colorLook, s->censors});
    // Overlapping clips are not trimmed: they play one after the other.
    cursor = at + s->durSec;
  }
  if (manifest.durationSec > cursor + kTimelineTolerance)
    entries.emplace_back(PlanGap{manifest.durationSec - cursor});
  else if (manifest.durationSec > cursor && !entries.empty())
    std::get<PlanClip>(entries.back()).holeAfterSec = manifest.durationSec - cursor;
  if (auto ok = check_piece_count(entries.size()); !ok) return fail(std::move(ok.error()));
  return entries;
}

std::string build_concat_sequence(InputList& inputs, const std::vector<PlanEntry>& entries,
                                  const Frame& frame) {
  std::vector<PieceSpan> spans;
  spans.reserve(entries.size());
  for (const PlanEntry& e : entries) {
    if (const auto* gap = std::get_if<PlanGap>(&e))
      spans.push_back(PieceSpan{gap->durSec, 0, true});
    else
      spans.push_back(
          PieceSpan{std::get<PlanClip>(e).durSec + std::get<PlanClip>(e).holeAfterSec, 0, false});
  }
  const std::vector<PieceFrames> placed = plan_frames(spans, frame.fps);

  std::vector<std::string> chains;
  std::string labels;
  std::size_t count = 0;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (placed[j].dropped) continue;
    ++count;
    const std::string exact = exact_length_tail(placed[j].frames);
    if (const auto* gap = std::get_if<PlanGap>(&entries[j])) {
      const std::string k = std::to_string(add_gap_input(inputs, gap->durSec, frame));
      chains.push_back(fill("[{0}:v]format=yuv420p,setsar=1{1}[v{0}]", {k, exact}));
      labels += fill("[v{}]", {k});
      continue;
    }
    const auto& clip = std::get<PlanClip>(entries[j]);
    const std::size_t k = add_clip_input(inputs, clip.sourcePath, clip.srcInSec, clip.durSec,
                                         clip.isImage, clip.frozen, clip.speed, frame.fps,
                                         fitted_into(frame.width, frame.height, false));
    build_segment_chain(k, clip_view(clip), frame, exact, "v", chains);
    labels += fill("[v{}]", {std::to_string(k)});
  }
  return fill("{};{}concat=n={}:v=1:a=0[vseq]",
              {join(chains, ";"), labels, std::to_string(count)});
}

std::string_view transition_name(std::string_view type) {
  for (std::string_view t : kTransitions)
    if (t == type) return t;
  return "fade";
}

namespace {

// A piece of the crossfade path: a gap of `gapSec`, or a segment of the sorted track.
struct Piece {
  const RenderSegment* segment = nullptr;
  double gapSec = 0;
  double holeAfterSec = 0;  // a hole within the tolerance that the piece holds over

  double length() const {
    return segment ? segment->durSec + segment->padHeadSec + segment->padTailSec : gapSec;
  }
};

// The track's pieces as placed, before any check of the track and without the black after it.
std::vector<Piece> place_xfade_pieces(std::span<const RenderSegment* const> sorted) {
  std::vector<Piece> pieces;
  double cursor = 0;
  for (const RenderSegment* s : sorted) {
    // Unlike the concat path, atSec counts as given, and the cursor never moves back.
    if (s->atSec > cursor + kTimelineTolerance)
      pieces.push_back(Piece{nullptr, s->atSec - cursor});
    else if (s->atSec > cursor && !pieces.empty())
      pieces.back().holeAfterSec = s->atSec - cursor;
    pieces.push_back(Piece{s, 0});
    cursor = std::max(cursor, s->atSec + s->durSec);
  }
  return pieces;
}

std::string segment_tail(const RenderSegment& s) {
  std::string tail;
  if (s.padHeadSec > 0)
    tail += fill(",tpad=start_mode=clone:start_duration={}", {fixed(s.padHeadSec, 3)});
  if (s.padTailSec > 0)
    tail += fill(",tpad=stop_mode=clone:stop_duration={}", {fixed(s.padTailSec, 3)});
  return tail;
}

// How much of a piece of `len` s blends into the `joined` s of stream before it, after
// `prev`: xfade refuses more than 60 s, never ends when its second input runs out mid-blend,
// and drops the second input when the blend starts after the first's last frame. So the
// overlap is bounded by both sides, and one shorter than a frame is a plain join.
double blend_sec(const Piece* prev, double joined, double len, std::uint32_t fps) {
  if (!prev || !prev->segment || !prev->segment->xfadeToNext) return 0;
  const double D = std::min(
      {std::clamp(prev->segment->xfadeToNext->durationSec, 0.0, kMaxTransitionSec), joined, len});
  return D * fps < 1.0 ? 0 : D;
}

std::vector<PieceSpan> xfade_spans(const std::vector<Piece>& pieces, std::uint32_t fps) {
  std::vector<PieceSpan> spans;
  spans.reserve(pieces.size());
  double joined = 0;
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    const double len = std::max(pieces[j].length(), 0.0) + pieces[j].holeAfterSec;
    const double D = blend_sec(j > 0 ? &pieces[j - 1] : nullptr, joined, len, fps);
    spans.push_back(PieceSpan{len, D, pieces[j].segment == nullptr});
    joined += len - D;
  }
  return spans;
}

double joined_sec(std::span<const PieceSpan> spans) {
  double joined = 0;
  for (const PieceSpan& span : spans) joined += span.lengthSec - span.overlapSec;
  return joined;
}

// Black from where the joined pieces end up to durationSec. Held frames and transitions make
// the sequence longer or shorter than the segments' places on the timeline say, so the end is
// measured on the sequence itself. A blend the last segment asks for overlaps its own end, not
// the black, and a sequence already past durationSec keeps every frame.
void add_trailing_black(std::vector<Piece>& pieces, double durationSec, std::uint32_t fps) {
  const double joined = joined_sec(xfade_spans(pieces, fps));
  const double rest = durationSec - joined;
  if (rest > kTimelineTolerance) {
    const Piece* last = pieces.empty() ? nullptr : &pieces.back();
    const double blend = blend_sec(last, joined, std::numeric_limits<double>::infinity(), fps);
    pieces.push_back(Piece{nullptr, rest + blend});
  } else if (rest > 0 && !pieces.empty()) {
    pieces.back().holeAfterSec += rest;
  }
}

Result<std::vector<Piece>> xfade_pieces(std::span<const RenderSegment* const> sorted,
                                        double durationSec, std::uint32_t fps) {
  for (const RenderSegment* s : sorted)
    if (!(s->durSec > 0)) return fail(no_duration(*s));
  std::vector<Piece> pieces = place_xfade_pieces(sorted);
  add_trailing_black(pieces, durationSec, fps);
  if (auto ok = check_piece_count(pieces.size()); !ok) return fail(std::move(ok.error()));
  return pieces;
}

}  // namespace

bool takes_xfade_path(std::span<const RenderSegment> video) {
  return std::any_of(video.begin(), video.end(),
                     [](const RenderSegment& s) { return s.xfadeToNext.has_value(); });
}

std::vector<const RenderSegment*> sorted_track(std::span<const RenderSegment> video) {
  std::vector<const RenderSegment*> sorted;
  sorted.reserve(video.size());
  for (const RenderSegment& s : video) sorted.push_back(&s);
  sort_segments_by_at(sorted);
  return sorted;
}

double xfade_sequence_sec(std::span<const RenderSegment* const> sorted, std::uint32_t fps) {
  return joined_sec(xfade_spans(place_xfade_pieces(sorted), fps));
}

Result<std::string> build_xfade_sequence(InputList& inputs,
                                         std::span<const RenderSegment* const> sorted,
                                         const Frame& frame, double durationSec) {
  auto pieces = xfade_pieces(sorted, durationSec, frame.fps);
  if (!pieces) return fail(std::move(pieces.error()));
  const std::vector<PieceFrames> placed = plan_frames(xfade_spans(*pieces, frame.fps), frame.fps);

  std::vector<std::string> chains;
  std::vector<std::string> labels;
  std::vector<std::size_t> kept;  // positions of the pieces that are joined
  for (std::size_t j = 0; j < pieces->size(); ++j) {
    if (placed[j].dropped) continue;
    kept.push_back(j);
    const Piece& p = (*pieces)[j];
    const std::string exact = exact_length_tail(placed[j].frames);
    if (!p.segment) {
      const std::string k = std::to_string(add_gap_input(inputs, p.gapSec, frame));
      chains.push_back(fill("[{0}:v]format=yuv420p,setsar=1{1}[n{0}]", {k, exact}));
      labels.push_back(fill("[n{}]", {k}));
      continue;
    }
    const RenderSegment& s = *p.segment;
    const double speed = positive_speed(s.speed);
    const std::size_t k = add_clip_input(inputs, s.sourcePath, std::max(s.srcInSec, 0.0), s.durSec,
                                         s.isImage, s.frozen, speed, frame.fps,
                                         fitted_into(frame.width, frame.height, false));
    ClipView view = clip_view(s);
    view.speed = speed;
    build_segment_chain(k, view, frame, segment_tail(s) + exact, "n", chains);
    labels.push_back(fill("[n{}]", {std::to_string(k)}));
  }

  const std::string fps = integer(frame.fps);
  const double frame_sec = 1.0 / frame.fps;
  std::vector<std::string> joins;
  std::string cur = labels[0];
  std::int64_t joined = placed[kept[0]].frames;  // frames of the stream joined so far
  for (std::size_t n = 1; n < kept.size(); ++n) {
    const std::string out = n + 1 == kept.size() ? "[vseq]" : fill("[x{}]", {std::to_string(n)});
    const PieceFrames& next = placed[kept[n]];
    if (next.overlap > 0) {
      // A blend is only planned after a segment that asks for it, which is never folded away.
      const RenderSegment& prev = *(*pieces)[kept[n] - 1].segment;
      joins.push_back(fill("{}{}xfade=transition={}:duration={}:offset={}{}",
                           {cur, labels[n], transition_name(prev.xfadeToNext->type),
                            fixed(static_cast<double>(next.overlap) * frame_sec, 3),
                            fixed(static_cast<double>(joined - next.overlap) * frame_sec, 3),
                            out}));
    } else {
      // concat gives its output a microsecond timebase; xfade needs both inputs on the
      // pieces' own 1/FPS.
      joins.push_back(fill("{}{}concat=n=2:v=1:a=0,settb=1/{}{}", {cur, labels[n], fps, out}));
    }
    joined += next.frames - next.overlap;
    cur = out;
  }
  if (kept.size() == 1) joins.push_back(fill("{}null[vseq]", {cur}));
  return join(chains, ";") + ";" + join(joins, ";");
}

}  // namespace vx::exporter
