#include "export/timeline.hpp"

#include <algorithm>

#include "export/graph_text.hpp"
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

std::size_t add_clip_input(InputList& inputs, std::string_view sourcePath, double srcInSec,
                           double durSec, bool isImage, bool frozen, double speed,
                           std::uint32_t fps) {
  const std::string source = media::file_arg(sourcePath);
  if (isImage)
    return inputs.add({"-loop", "1", "-t", fixed(std::max(durSec, 0.0), 3), "-r", integer(fps),
                       "-i", source});
  if (frozen)
    return inputs.add({"-ss", fixed(std::max(srcInSec, 0.0), 3), "-t",
                       fixed(std::max(2.0 / fps, 0.0), 3), "-i", source});
  return inputs.add({"-ss", fixed(std::max(srcInSec, 0.0), 3), "-t",
                     fixed(std::max(durSec * speed, 0.0), 3), "-i", source});
}

void sort_segments_by_at(std::vector<const RenderSegment*>& segments) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const RenderSegment* a, const RenderSegment* b) { return a->atSec < b->atSec; });
}

Result<std::vector<PlanEntry>> plan_timeline(const RenderManifest& manifest) {
  std::vector<const RenderSegment*> sorted;
  sorted.reserve(manifest.video.size());
  for (const auto& s : manifest.video) sorted.push_back(&s);
  sort_segments_by_at(sorted);

  std::vector<PlanEntry> entries;
  double cursor = 0;
  for (const RenderSegment* s : sorted) {
    if (!(s->durSec > 0)) return fail(no_duration(*s));
    const double at = s->atSec < 0 ? 0.0 : s->atSec;
    if (at > cursor + kTimelineTolerance) entries.emplace_back(PlanGap{at - cursor});
    entries.emplace_back(PlanClip{s->sourcePath, s->srcInSec < 0 ? 0.0 : s->srcInSec, s->durSec,
                                  positive_speed(s->speed), s->fadeInSec < 0 ? 0.0 : s->fadeInSec,
                                  s->fadeOutSec < 0 ? 0.0 : s->fadeOutSec, s->isImage, s->frozen,
                                  s->transform, s->effects, s->colorLook, s->censors});
    // Overlapping clips are not trimmed: they play one after the other.
    cursor = at + s->durSec;
  }
  if (manifest.durationSec > cursor + kTimelineTolerance)
    entries.emplace_back(PlanGap{manifest.durationSec - cursor});
  if (auto ok = check_piece_count(entries.size()); !ok) return fail(std::move(ok.error()));
  return entries;
}

std::string build_concat_sequence(InputList& inputs, const std::vector<PlanEntry>& entries,
                                  const Frame& frame) {
  std::vector<std::string> chains;
  std::string labels;
  for (const PlanEntry& e : entries) {
    if (const auto* gap = std::get_if<PlanGap>(&e)) {
      const std::string k = std::to_string(add_gap_input(inputs, gap->durSec, frame));
      chains.push_back(fill("[{0}:v]format=yuv420p,setsar=1[v{0}]", {k}));
      labels += fill("[v{}]", {k});
      continue;
    }
    const auto& clip = std::get<PlanClip>(e);
    const std::size_t k = add_clip_input(inputs, clip.sourcePath, clip.srcInSec, clip.durSec,
                                         clip.isImage, clip.frozen, clip.speed, frame.fps);
    build_segment_chain(k, clip_view(clip), frame, "", "v", chains);
    labels += fill("[v{}]", {std::to_string(k)});
  }
  return fill("{};{}concat=n={}:v=1:a=0[vseq]",
              {join(chains, ";"), labels, std::to_string(entries.size())});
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

  double length() const {
    return segment ? segment->durSec + segment->padHeadSec + segment->padTailSec : gapSec;
  }
};

Result<std::vector<Piece>> xfade_pieces(std::span<const RenderSegment* const> sorted,
                                        double durationSec) {
  std::vector<Piece> pieces;
  double cursor = 0;
  for (const RenderSegment* s : sorted) {
    if (!(s->durSec > 0)) return fail(no_duration(*s));
    // Unlike the concat path, atSec counts as given, and the cursor never moves back.
    if (s->atSec > cursor + kTimelineTolerance) pieces.push_back(Piece{nullptr, s->atSec - cursor});
    pieces.push_back(Piece{s, 0});
    cursor = std::max(cursor, s->atSec + s->durSec);
  }
  if (durationSec > cursor + kTimelineTolerance) pieces.push_back(Piece{nullptr, durationSec - cursor});
  if (auto ok = check_piece_count(pieces.size()); !ok) return fail(std::move(ok.error()));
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

}  // namespace

Result<std::string> build_xfade_sequence(InputList& inputs,
                                         std::span<const RenderSegment* const> sorted,
                                         const Frame& frame, double durationSec) {
  auto pieces = xfade_pieces(sorted, durationSec);
  if (!pieces) return fail(std::move(pieces.error()));

  std::vector<std::string> chains;
  std::vector<std::string> labels;
  for (const Piece& p : *pieces) {
    if (!p.segment) {
      const std::string k = std::to_string(add_gap_input(inputs, p.gapSec, frame));
      chains.push_back(fill("[{0}:v]format=yuv420p,setsar=1[n{0}]", {k}));
      labels.push_back(fill("[n{}]", {k}));
      continue;
    }
    const RenderSegment& s = *p.segment;
    const double speed = positive_speed(s.speed);
    const std::size_t k = add_clip_input(inputs, s.sourcePath, std::max(s.srcInSec, 0.0), s.durSec,
                                         s.isImage, s.frozen, speed, frame.fps);
    ClipView view = clip_view(s);
    view.speed = speed;
    build_segment_chain(k, view, frame, segment_tail(s), "n", chains);
    labels.push_back(fill("[n{}]", {std::to_string(k)}));
  }

  const std::string fps = integer(frame.fps);
  std::vector<std::string> joins;
  std::string cur = labels[0];
  double acc = (*pieces)[0].length();  // length of the stream joined so far
  for (std::size_t j = 1; j < pieces->size(); ++j) {
    const std::string out = j + 1 == pieces->size() ? "[vseq]" : fill("[x{}]", {std::to_string(j)});
    const Piece& prev = (*pieces)[j - 1];
    const double next_len = (*pieces)[j].length();
    double D = 0;
    bool blend = false;
    if (prev.segment && prev.segment->xfadeToNext) {
      // xfade refuses more than 60 s, never ends when its second input runs out mid-blend,
      // and drops the second input when the blend starts after the first's last frame: the
      // overlap is bounded by both sides, and one shorter than a frame is a plain join.
      D = std::clamp(prev.segment->xfadeToNext->durationSec, 0.0, kMaxTransitionSec);
      D = std::min({D, acc, next_len});
      blend = D * frame.fps >= 1.0;
    }
    if (blend) {
      const double offset = std::max(acc - D, 0.0);
      joins.push_back(fill("{}{}xfade=transition={}:duration={}:offset={}{}",
                           {cur, labels[j], transition_name(prev.segment->xfadeToNext->type),
                            fixed(D, 3), fixed(offset, 3), out}));
      acc += next_len - D;
    } else {
      // concat gives its output a microsecond timebase; xfade needs both inputs on the
      // pieces' own 1/FPS.
      joins.push_back(fill("{}{}concat=n=2:v=1:a=0,settb=1/{}{}", {cur, labels[j], fps, out}));
      acc += next_len;
    }
    cur = out;
  }
  if (pieces->size() == 1) joins.push_back(fill("{}null[vseq]", {cur}));
  return join(chains, ";") + ";" + join(joins, ";");
}

}  // namespace vx::exporter
