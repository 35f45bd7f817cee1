// Timeline planning and the video sequence: plans, golden graph text, and whole sequences
// rendered by the real FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "export/frame_plan.hpp"
#include "export/graph_text.hpp"
#include "export/timeline.hpp"
#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

RenderSegment seg(double at, double dur, std::string path = "/m.mp4") {
  RenderSegment s;
  s.sourcePath = std::move(path);
  s.atSec = at;
  s.durSec = dur;
  return s;
}

RenderManifest manifest(std::vector<RenderSegment> video, double duration,
                        Frame f = Frame{64, 36, 10}) {
  RenderManifest m;
  m.version = 1;
  m.output = RenderOutputSpec{"/out.mp4", f.width, f.height, f.fps};
  m.durationSec = duration;
  m.video = std::move(video);
  return m;
}

// "clip:<path>" or "gap:<seconds>" per entry.
std::vector<std::string> shape(const std::vector<PlanEntry>& plan) {
  std::vector<std::string> out;
  for (const auto& e : plan) {
    if (const auto* g = std::get_if<PlanGap>(&e))
      out.push_back("gap:" + fixed(g->durSec, 3));
    else
      out.push_back("clip:" + std::get<PlanClip>(e).sourcePath);
  }
  return out;
}

using Shape = std::vector<std::string>;

TEST(PlanTimeline, GapsFollowTheCursor) {
  const struct {
    const char* name;
    std::vector<RenderSegment> video;
    double duration;
    Shape want;
  } cases[] = {
      {"one clip filling the manifest", {seg(0, 5, "/a")}, 5, {"clip:/a"}},
      {"trailing gap above the tolerance", {seg(0, 5, "/a")}, 5.02, {"clip:/a", "gap:0.020"}},
      {"trailing gap within the tolerance", {seg(0, 5, "/a")}, 5.01, {"clip:/a"}},
      {"hole within the tolerance", {seg(0, 4, "/a"), seg(4.005, 3, "/b")}, 7, {"clip:/a", "clip:/b"}},
      {"hole of 2 s", {seg(0, 4, "/a"), seg(6, 3, "/b")}, 9, {"clip:/a", "gap:2.000", "clip:/b"}},
      {"leading gap", {seg(1.5, 1, "/a")}, 2.5, {"gap:1.500", "clip:/a"}},
      {"negative start counts as 0", {seg(-2, 3, "/a"), seg(3.5, 1, "/b")}, 4.5,
       {"clip:/a", "gap:0.500", "clip:/b"}},
      // The cursor follows the last clip's end, even back in time: B ends at 5.
      {"overlap moves the cursor back", {seg(0, 10, "/a"), seg(2, 3, "/b"), seg(12, 1, "/c")}, 13,
       {"clip:/a", "clip:/b", "gap:7.000", "clip:/c"}},
      {"sorted by start, equal starts in manifest order",
       {seg(5, 1, "/late"), seg(0, 1, "/x"), seg(0, 1, "/y"), seg(2, 3, "/z")}, 6,
       {"clip:/x", "clip:/y", "gap:1.000", "clip:/z", "clip:/late"}},
      {"no clips, only black", {}, 3, {"gap:3.000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_timeline(manifest(c.video, c.duration));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(shape(*plan), c.want);
  }
}

TEST(PlanTimeline, ClipEntriesAreNormalisedCopies) {
  RenderSegment s = seg(0, 3, "/a");
  s.srcInSec = -1;
  s.speed = -1;
  s.fadeInSec = -2;
  s.fadeOutSec = 0.5;
  s.label = "A";
  s.colorLook = "warm";
  s.censors = {Censor{"mosaic", 0, 0, 1, 1, 1, 0, 1}};
  auto plan = plan_timeline(manifest({s}, 3));
  ASSERT_TRUE(plan);
  const auto& c = std::get<PlanClip>(plan->at(0));
  EXPECT_EQ(c.srcInSec, 0);
  EXPECT_EQ(c.speed, 1);
  EXPECT_EQ(c.fadeInSec, 0);
  EXPECT_EQ(c.fadeOutSec, 0.5);
  EXPECT_EQ(c.colorLook, "warm");
  EXPECT_EQ(c.censors.size(), 1u);
}

// Holes within the tolerance are not filled; the clip before them holds over them, so the
// clips after them stay where they are planned.
TEST(PlanTimeline, ClipsHoldOverHolesWithinTheTolerance) {
  auto plan = plan_timeline(manifest({seg(0, 4, "/a"), seg(4.005, 3, "/b"), seg(6, 1, "/c")}, 7.008));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 3u);
  EXPECT_NEAR(std::get<PlanClip>(plan->at(0)).holeAfterSec, 0.005, 1e-9);
  EXPECT_EQ(std::get<PlanClip>(plan->at(1)).holeAfterSec, 0);  // overlapped by C
  EXPECT_NEAR(std::get<PlanClip>(plan->at(2)).holeAfterSec, 0.008, 1e-9);
}

TEST(PlanTimeline, Errors) {
  std::vector<RenderSegment> many;
  for (int i = 0; i < 200; ++i) many.push_back(seg(i, 1));
  EXPECT_TRUE(plan_timeline(manifest(many, 200)));
  // One more piece: the trailing gap.
  EXPECT_EQ(plan_timeline(manifest(many, 201)).error(),
            "timeline has too many segments for one export (201 > 200)");
  std::vector<std::string> args;
  InputList inputs(args);
  EXPECT_EQ(build_xfade_sequence(inputs, {}, Frame{64, 36, 10}, 0).error(), "nothing to render");
  std::vector<const RenderSegment*> refs;
  for (const auto& s : many) refs.push_back(&s);
  EXPECT_TRUE(build_xfade_sequence(inputs, refs, Frame{64, 36, 10}, 200));
  EXPECT_EQ(build_xfade_sequence(inputs, refs, Frame{64, 36, 10}, 201).error(),
            "timeline has too many segments for one export (201 > 200)");
  // A failed plan adds no input.
  std::vector<std::string> none;
  InputList untouched(none);
  EXPECT_FALSE(build_xfade_sequence(untouched, refs, Frame{64, 36, 10}, 201));
  EXPECT_TRUE(none.empty());

  RenderSegment named = seg(3, 0, "/zero.mp4");
  named.label = "Intro";
  RenderSegment unnamed = seg(1, -1, "/neg.mp4");
  EXPECT_EQ(plan_timeline(manifest({seg(0, 1), named, unnamed}, 5)).error(),
            "clip \"/neg.mp4\" has no duration");
  EXPECT_EQ(plan_timeline(manifest({seg(0, 1), named}, 5)).error(), "clip \"Intro\" has no duration");
  EXPECT_EQ(plan_timeline(manifest({}, 0)).error(), "nothing to render");
}

TEST(ClipInputs, ArgumentsByKindOfClip) {
  std::vector<std::string> args{"-y"};
  InputList inputs(args);
  EXPECT_EQ(add_clip_input(inputs, "/v.mp4", 1.5, 3, false, false, 2, 30), 0u);
  EXPECT_EQ(add_clip_input(inputs, "/p.png", 9, 2.5, true, true, 3, 30), 1u);
  EXPECT_EQ(add_clip_input(inputs, "/f.mov", -1, 4, false, true, 1, 30), 2u);
  EXPECT_EQ(add_clip_input(inputs, "-rf.mp4", -4, -1, false, false, 1, 24), 3u);
  EXPECT_EQ(inputs.next_index(), 4u);
  const std::vector<std::string> want{
      "-y",
      "-ss", "1.500", "-t", "6.000", "-i", "file:/v.mp4",
      "-f", "image2", "-pattern_type", "none", "-loop", "1", "-t", "2.500", "-r", "30", "-i", "file:/p.png",
      "-ss", "0.000", "-t", "0.067", "-i", "file:/f.mov",
      "-ss", "0.000", "-t", "0.000", "-i", "file:-rf.mp4"};
  EXPECT_EQ(args, want);
}

TEST(ConcatSequence, GoldenGraphAndInputs) {
  RenderSegment a = seg(0, 1, "/a.mp4");
  RenderSegment b = seg(2, 1, "/b.mp4");
  b.speed = 0;  // read for durSec × 1, no setpts
  auto plan = plan_timeline(manifest({b, a}, 3));
  ASSERT_TRUE(plan);
  std::vector<std::string> args;
  InputList inputs(args);
  const std::string graph = build_concat_sequence(inputs, *plan, Frame{64, 36, 10});
  const std::string fit =
      "scale=64:36:force_original_aspect_ratio=decrease,pad=64:36:(ow-iw)/2:(oh-ih)/2,fps=10,"
      "format=yuv420p,setsar=1";
  // Every piece cut to its 10 frames, its last frame held if the source ends early.
  const std::string cut = ",tpad=stop_mode=clone:stop=10,trim=end_frame=10,setpts=round(N/FRAME_RATE/TB)";
  EXPECT_EQ(graph, "[0:v]" + fit + cut + "[v0];[1:v]format=yuv420p,setsar=1" + cut + "[v1];[2:v]" +
                       fit + cut + "[v2];[v0][v1][v2]concat=n=3:v=1:a=0[vseq]");
  const std::vector<std::string> want{
      "-ss", "0.000", "-t", "1.000", "-i", "file:/a.mp4",
      "-f", "lavfi", "-t", "1.000", "-i", "color=c=black:s=64x36:r=10",
      "-ss", "0.000", "-t", "1.000", "-i", "file:/b.mp4"};
  EXPECT_EQ(args, want);
}

struct Xfade {
  Result<std::string> graph;
  std::vector<std::string> args;
};

Xfade xfade(std::vector<RenderSegment> video, double duration, Frame f = Frame{64, 36, 10}) {
  const RenderManifest m = manifest(std::move(video), duration, f);
  std::vector<const RenderSegment*> sorted;
  for (const auto& s : m.video) sorted.push_back(&s);
  sort_segments_by_at(sorted);
  Xfade x{{}, {}};
  InputList inputs(x.args);
  x.graph = build_xfade_sequence(inputs, sorted, f, duration);
  return x;
}

// The joins of a crossfade graph: the part after the last clip or gap chain.
std::string joins(const std::string& graph) {
  const auto at = graph.find(";[n0]");
  return at == std::string::npos ? graph : graph.substr(at + 1);
}

// The "-t" of every black gap input.
std::vector<std::string> gap_lengths(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < args.size(); ++i)
    if (args[i] == "lavfi") out.push_back(args[i + 2]);
  return out;
}

RenderSegment with_xfade(RenderSegment s, std::string type, double d) {
  s.xfadeToNext = XfadeSpec{std::move(type), d};
  return s;
}

TEST(XfadeSequence, JoinsOffsetsAndNames) {
  const struct {
    const char* name;
    std::vector<RenderSegment> video;
    double duration;
    std::string joins;
    Frame frame = Frame{64, 36, 10};
  } cases[] = {
      {"wipe of 1 s between two 4 s clips",
       {with_xfade(seg(0, 4), "wipeleft", 1), seg(4, 4)}, 7,
       "[n0][n1]xfade=transition=wipeleft:duration=1.000:offset=3.000[vseq]"},
      {"unknown letter case becomes fade",
       {with_xfade(seg(0, 4), "WipeLeft", 1), seg(4, 4)}, 7,
       "[n0][n1]xfade=transition=fade:duration=1.000:offset=3.000[vseq]"},
      {"empty name becomes fade", {with_xfade(seg(0, 4), "", 1), seg(4, 4)}, 7,
       "[n0][n1]xfade=transition=fade:duration=1.000:offset=3.000[vseq]"},
      // Longer than the first piece: bounded by it, so the offset is 0.
      {"6 s transition on a 4 s clip", {with_xfade(seg(0, 4), "dissolve", 6), seg(4, 5)}, 5,
       "[n0][n1]xfade=transition=dissolve:duration=4.000:offset=0.000[vseq]"},
      // Longer than the piece it blends into: bounded by that one, or FFmpeg never finishes.
      {"transition longer than the next clip", {with_xfade(seg(0, 4), "fade", 3), seg(4, 2)}, 4,
       "[n0][n1]xfade=transition=fade:duration=2.000:offset=2.000[vseq]"},
      {"only the first of three joins blends",
       {with_xfade(seg(0, 4), "circleopen", 1), seg(4, 4), seg(8, 2)}, 9,
       "[n0][n1]xfade=transition=circleopen:duration=1.000:offset=3.000[x1];"
       "[x1][n2]concat=n=2:v=1:a=0,settb=1/10[vseq]"},
      // The joined pair enters the xfade on the pieces' own timebase.
      {"concat before a crossfade", {seg(0, 2), with_xfade(seg(2, 2), "slideup", 1), seg(4, 2)}, 5,
       "[n0][n1]concat=n=2:v=1:a=0,settb=1/10[x1];"
       "[x1][n2]xfade=transition=slideup:duration=1.000:offset=3.000[vseq]"},
      {"transition into a gap, and the last clip's transition is unused",
       {with_xfade(seg(0, 2), "fadeblack", 0.5), with_xfade(seg(3, 1), "fade", 1)}, 3.5,
       "[n0][n1]xfade=transition=fadeblack:duration=0.500:offset=1.500[x1];"
       "[x1][n2]concat=n=2:v=1:a=0,settb=1/10[vseq]"},
      // Shorter than one frame (0.1 s at 10 fps): FFmpeg would drop the second piece.
      {"transition under a frame is a plain join",
       {with_xfade(seg(0, 2), "fade", 0.05), with_xfade(seg(2, 2), "fade", -1), seg(4, 1)}, 5,
       "[n0][n1]concat=n=2:v=1:a=0,settb=1/10[x1];[x1][n2]concat=n=2:v=1:a=0,settb=1/10[vseq]"},
      {"single clip", {with_xfade(seg(0, 2), "fade", 1)}, 2, "[n0]null[vseq]"},
      // The gap ends half a frame off the grid (44.85 s at 30 fps), and rounding once put a
      // one-frame blend on the join after it, which has no transition to take it from.
      {"after a transition into a gap, the next join is plain",
       {seg(8, 3), [] {
          RenderSegment s = with_xfade(seg(0.0001, 5), "'", 18);
          s.padHeadSec = 39.85;
          return s;
        }()},
       6,
       "[n0][n1]xfade=transition=fade:duration=2.967:offset=41.900[x1];"
       "[x1][n2]concat=n=2:v=1:a=0,settb=1/30[vseq]",
       Frame{320, 240, 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Xfade x = xfade(c.video, c.duration, c.frame);
    ASSERT_TRUE(x.graph) << x.graph.error();
    EXPECT_EQ(joins(*x.graph), c.joins) << *x.graph;
  }
}

// FFmpeg refuses transitions above 60 s: the capped length is the one written and the one the
// following offsets are measured with.
TEST(XfadeSequence, LongTransitionsAreCappedEverywhere) {
  const Xfade x = xfade({with_xfade(seg(0, 100), "fade", 90), with_xfade(seg(100, 100), "fade", 1),
                         seg(200, 10)},
                        149);
  ASSERT_TRUE(x.graph);
  EXPECT_EQ(joins(*x.graph),
            "[n0][n1]xfade=transition=fade:duration=60.000:offset=40.000[x1];"
            "[x1][n2]xfade=transition=fade:duration=1.000:offset=139.000[vseq]");
}

TEST(XfadeSequence, PiecesPadsAndCursor) {
  RenderSegment a = with_xfade(seg(0, 2, "/a.mp4"), "dissolve", 0.5);
  a.padTailSec = 0.5;
  RenderSegment b = seg(2, 2, "/b.mp4");
  b.padHeadSec = 0.25;
  b.srcInSec = -3;
  b.speed = -1;
  const Xfade x = xfade({b, a}, 4.5);
  ASSERT_TRUE(x.graph);
  const std::string fit =
      "scale=64:36:force_original_aspect_ratio=decrease,pad=64:36:(ow-iw)/2:(oh-ih)/2,fps=10,"
      "format=yuv420p,setsar=1";
  // A: 2.5 s, 25 frames. B starts 0.5 s before A ends (frame 20) and plays 2.25 s, to frame
  // 42.5, rounded to 43. The black then runs from there to 4.5 s: 0.25 s, frames 43 to 45.
  const auto cut = [](int n) { return exact_length_tail(n); };
  EXPECT_EQ(*x.graph,
            "[0:v]" + fit + ",tpad=stop_mode=clone:stop_duration=0.500" + cut(25) + "[n0];"
            "[1:v]" + fit + ",tpad=start_mode=clone:start_duration=0.250" + cut(23) + "[n1];"
            "[2:v]format=yuv420p,setsar=1" + cut(2) + "[n2];"
            "[n0][n1]xfade=transition=dissolve:duration=0.500:offset=2.000[x1];"
            "[x1][n2]concat=n=2:v=1:a=0,settb=1/10[vseq]");
  const std::vector<std::string> want{
      "-ss", "0.000", "-t", "2.000", "-i", "file:/a.mp4",
      "-ss", "0.000", "-t", "2.000", "-i", "file:/b.mp4",
      "-f", "lavfi", "-t", "0.250", "-i", "color=c=black:s=64x36:r=10"};
  EXPECT_EQ(x.args, want);

  // The cursor never moves back, and atSec counts as given: the gap before C is 2 s after
  // overlapping A and B, and 1 s after a clip that starts at -2.
  const Xfade overlap = xfade({seg(0, 10), seg(2, 3), seg(12, 1)}, 13);
  ASSERT_TRUE(overlap.graph);
  EXPECT_EQ(gap_lengths(overlap.args), std::vector<std::string>{"2.000"});
  const Xfade early = xfade({seg(-2, 3), seg(2, 1)}, 3);
  ASSERT_TRUE(early.graph);
  EXPECT_EQ(gap_lengths(early.args), std::vector<std::string>{"1.000"});

  EXPECT_EQ(xfade({seg(0, 1), seg(1, 0, "/z.mp4")}, 1).graph.error(), "clip \"/z.mp4\" has no duration");
}

// The frames a crossfade graph runs: every piece's cut, less the frames each blend overlaps.
std::int64_t planned_frames(const std::string& graph, std::uint32_t fps) {
  const auto each = [&](std::string_view key, auto&& add) {
    for (std::size_t at = graph.find(key); at != std::string::npos; at = graph.find(key, at + 1))
      add(std::stod(graph.substr(at + key.size())));
  };
  double frames = 0;
  each("trim=end_frame=", [&](double n) { frames += n; });
  each(":duration=", [&](double sec) { frames -= std::round(sec * fps); });
  return std::llround(frames);
}

// The black after the track runs from where the joined pieces end, held frames and blends
// counted, to durationSec; the gaps between clips stay measured on the timeline.
TEST(XfadeSequence, TheBlackAfterTheTrackRunsFromTheJoinedEnd) {
  const auto padded = [](double head, double tail) {
    RenderSegment a = with_xfade(seg(0, 2), "fade", 0.5);
    a.padTailSec = tail;
    RenderSegment b = seg(1.5, 2);
    b.padHeadSec = head;
    return std::vector<RenderSegment>{a, b};
  };
  const std::vector<RenderSegment> end_to_end = {with_xfade(seg(0, 4), "wipeleft", 1), seg(4, 4)};
  const struct {
    const char* name;
    std::vector<RenderSegment> video;
    double duration;
    std::vector<std::string> gaps;
    std::int64_t frames;
  } cases[] = {
      {"a last frame held for 900 s", padded(0, 900), 903.5, {}, 9035},
      {"a first frame held for 900 s", padded(900, 0), 903.5, {}, 9035},
      {"held frames, then black", padded(0, 900), 905, {"1.500"}, 9050},
      {"a sequence longer than durationSec keeps every frame", padded(0, 900), 3.5, {}, 9035},
      {"clips end to end with a blend between them", end_to_end, 8, {"1.000"}, 80},
      {"a hole within the tolerance is held, not filled", end_to_end, 7.01, {}, 70},
      // The blend overlaps the clip's end, and the black still reaches durationSec.
      {"the last clip's transition blends into the black",
       {seg(0, 2), with_xfade(seg(2, 2), "fadeblack", 1)}, 5, {"2.000"}, 50},
      {"a gap between clips is measured from the clip's place",
       {[] {
          RenderSegment a = with_xfade(seg(0, 2), "fade", 0.5);
          a.padTailSec = 0.5;
          return a;
        }(),
        seg(3, 2)},
       6, {"1.000", "1.000"}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Xfade x = xfade(c.video, c.duration);
    ASSERT_TRUE(x.graph) << x.graph.error();
    EXPECT_EQ(gap_lengths(x.args), c.gaps);
    EXPECT_EQ(planned_frames(*x.graph, 10), c.frames) << *x.graph;
  }
}

// ---- Whole sequences on the real FFmpeg --------------------------------------------------

struct Rendered {
  double seconds = -1;
  test::Frames frames;
};

// Renders the sequence as the export encodes video, then reads it back.
Rendered render(const test::TempDir& dir, const std::vector<std::string>& inputs,
                const std::string& graph, const Frame& f) {
  const auto out = dir / "seq.mp4";
  std::vector<std::string> encode{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                  "yuv420p", "file:" + out.native()};
  const test::ToolRun r = test::run_graph(dir.path(), inputs, graph, "[vseq]", encode);
  EXPECT_EQ(r.code, 0) << graph << "\n" << r.err;
  Rendered out_{};
  if (r.code != 0) return out_;
  out_.seconds = test::probe_frames(out);
  out_.frames = test::decode_rgb(out, static_cast<int>(f.width), static_cast<int>(f.height));
  return out_;
}

enum class Colour { Red, Green, Blue, Black, Mixed };

Colour colour_at(const test::Frames& fr, double t, std::uint32_t fps) {
  const std::size_t n = static_cast<std::size_t>(t * fps);
  if (n >= fr.count()) return Colour::Mixed;
  const std::uint8_t* p = fr.at(n, fr.w / 2, fr.h / 2);
  const int r = p[0], g = p[1], b = p[2];
  if (r < 40 && g < 40 && b < 40) return Colour::Black;
  if (r > 180 && g < 70 && b < 70) return Colour::Red;
  if (g > 90 && r < 70 && b < 70) return Colour::Green;
  if (b > 180 && r < 70 && g < 70) return Colour::Blue;
  return Colour::Mixed;
}

class SequenceOnFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    // 4:3 sources into a 16:9 frame: the fit pillarboxes them.
    for (const char* c : {"red", "green", "blue"})
      test::make_clip(dir / (std::string(c) + ".mp4"),
                      std::string("color=c=") + c + ":s=80x60:r=25", 3);
  }
  std::string path(const char* c) const { return (dir / (std::string(c) + ".mp4")).native(); }

  test::TempDir dir;
  const Frame f{64, 36, 10};
};

TEST_F(SequenceOnFFmpeg, CrossfadeGapAndCutRenderThePlannedLength) {
  RenderSegment a = with_xfade(seg(0, 2, path("red")), "fade", 0.5);
  a.padTailSec = 0.5;  // the transition blends A's held last frame into B
  RenderSegment b = seg(2, 2, path("green"));
  RenderSegment c = seg(5, 1.5, path("blue"));
  c.srcInSec = 0.5;
  const RenderManifest m = manifest({c, b, a}, 6.5, f);
  std::vector<const RenderSegment*> sorted;
  for (const auto& s : m.video) sorted.push_back(&s);
  sort_segments_by_at(sorted);
  std::vector<std::string> args;
  InputList inputs(args);
  auto graph = build_xfade_sequence(inputs, sorted, f, m.durationSec);
  ASSERT_TRUE(graph) << graph.error();

  const Rendered r = render(dir, args, *graph, f);
  // A 2.5 s with its pad, overlapped 0.5 s by B (2 s), then 1 s of black and C (1.5 s).
  EXPECT_NEAR(r.seconds, 6.5, 0.1 + 1e-9);
  EXPECT_EQ(colour_at(r.frames, 1.0, f.fps), Colour::Red);
  EXPECT_EQ(colour_at(r.frames, 2.25, f.fps), Colour::Mixed);
  EXPECT_EQ(colour_at(r.frames, 3.5, f.fps), Colour::Green);
  EXPECT_EQ(colour_at(r.frames, 4.5, f.fps), Colour::Black);
  EXPECT_EQ(colour_at(r.frames, 6.2, f.fps), Colour::Blue);
  // Pillarboxed: the frame's left edge is black over a clip.
  ASSERT_GT(r.frames.count(), 10u);
  const std::uint8_t* edge = r.frames.at(10, 0, f.height / 2);
  EXPECT_LT(edge[0] + edge[1] + edge[2], 90);
}

TEST_F(SequenceOnFFmpeg, ConcatPathRendersGapsAsBlack) {
  RenderSegment a = seg(0.5, 1, path("red"));
  RenderSegment b = seg(2.5, 1.5, path("blue"));
  b.speed = 2;
  RenderSegment c = seg(4, 1, path("green"));
  c.frozen = true;
  const RenderManifest m = manifest({a, b, c}, 5.5, f);
  auto plan = plan_timeline(m);
  ASSERT_TRUE(plan) << plan.error();
  std::vector<std::string> args;
  InputList inputs(args);
  const std::string graph = build_concat_sequence(inputs, *plan, f);

  const Rendered r = render(dir, args, graph, f);
  EXPECT_NEAR(r.seconds, 5.5, 0.1 + 1e-9);
  EXPECT_EQ(colour_at(r.frames, 0.2, f.fps), Colour::Black);
  EXPECT_EQ(colour_at(r.frames, 1.0, f.fps), Colour::Red);
  EXPECT_EQ(colour_at(r.frames, 2.0, f.fps), Colour::Black);
  EXPECT_EQ(colour_at(r.frames, 3.5, f.fps), Colour::Blue);
  EXPECT_EQ(colour_at(r.frames, 4.8, f.fps), Colour::Green);
  EXPECT_EQ(colour_at(r.frames, 5.3, f.fps), Colour::Black);
}

// The joins FFmpeg 5.1 gets wrong in their literal form, each rendered to its planned length:
// concat feeding xfade, a transition over 60 s, one longer than the clip it enters, and one
// shorter than a frame.
TEST_F(SequenceOnFFmpeg, JoinsRunToThePlannedLength) {
  const struct {
    const char* name;
    std::vector<RenderSegment> video;
    double duration;
    double planned;
  } cases[] = {
      {"concat then xfade",
       {seg(0, 1, path("red")), with_xfade(seg(1, 1, path("green")), "slideleft", 0.5),
        seg(2, 1, path("blue"))},
       2.5, 2.5},
      {"transition longer than the next clip",
       {with_xfade(seg(0, 2, path("red")), "fade", 2.5), seg(2, 1, path("blue"))}, 2, 2},
      {"transition under a frame",
       {with_xfade(seg(0, 1, path("red")), "fade", 0.04), seg(1, 1, path("blue"))}, 2, 2},
      // 1 s clips, the first held 2 s for a 0.5 s blend: 3 + 1 - 0.5 s, no black after it.
      {"held last frame",
       {[&] {
          RenderSegment a = with_xfade(seg(0, 1, path("red")), "fade", 0.5);
          a.padTailSec = 2;
          return a;
        }(),
        seg(0.5, 1, path("blue"))},
       3.5, 3.5},
      {"the last clip's transition into the black after it",
       {seg(0, 1, path("red")), with_xfade(seg(1, 1, path("blue")), "fade", 0.5)}, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Xfade x = xfade(c.video, c.duration, f);
    ASSERT_TRUE(x.graph) << x.graph.error();
    const Rendered r = render(dir, x.args, *x.graph, f);
    EXPECT_NEAR(r.seconds, c.planned, 0.1 + 1e-9) << *x.graph;
    EXPECT_EQ(r.frames.count(), static_cast<std::size_t>(std::llround(c.planned * f.fps)));
  }
}

// 70 s of picture from still images at 2 fps keeps the run short.
TEST_F(SequenceOnFFmpeg, SixtySecondCapRuns) {
  const auto png = dir / "p.png";
  ASSERT_EQ(test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x18", "-frames:v", "1",
                              "file:" + png.native()})
                .code,
            0);
  RenderSegment a = with_xfade(seg(0, 70, png.native()), "fade", 65);
  a.isImage = true;
  RenderSegment b = seg(70, 62, png.native());
  b.isImage = true;
  const Frame slow{32, 18, 2};
  const Xfade x = xfade({a, b}, 72, slow);
  ASSERT_TRUE(x.graph);
  const Rendered r = render(dir, x.args, *x.graph, slow);
  EXPECT_NEAR(r.seconds, 72, 0.5 + 1e-9) << *x.graph;
}

}  // namespace
}  // namespace vx::exporter
