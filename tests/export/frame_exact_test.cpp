// The main track on the output's frame grid: the frame plan's arithmetic, and whole timelines
// rendered by the real FFmpeg whose frame counts must be exactly the planned ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "export/frame_plan.hpp"
#include "export/graph_text.hpp"
#include "export/timeline.hpp"
#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

// "frames" or "frames/overlap", "-" for a folded gap, per piece.
std::vector<std::string> placed(std::vector<PieceSpan> spans, std::uint32_t fps) {
  std::vector<std::string> out;
  for (const PieceFrames& p : plan_frames(spans, fps)) {
    if (p.dropped)
      out.push_back("-");
    else
      out.push_back(std::to_string(p.frames) + (p.overlap ? "/" + std::to_string(p.overlap) : ""));
  }
  return out;
}

PieceSpan clip(double len, double overlap = 0) { return PieceSpan{len, overlap, false}; }
PieceSpan gap(double len) { return PieceSpan{len, 0, true}; }

TEST(FramePlan, PiecesOnTheOutputGrid) {
  using Want = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<PieceSpan> spans;
    std::uint32_t fps;
    Want want;
  } cases[] = {
      // 1.5 s at 24 fps is 36 frames; 1.01 s rounds down, the next piece takes the remainder.
      {"boundaries rounded, counts add up", {clip(1.5), clip(1.01), clip(0.99)}, 24, {"36", "24", "24"}},
      {"halves away from zero", {clip(0.25), clip(0.25)}, 10, {"3", "2"}},
      {"a gap under two frames goes to the piece before", {clip(1), gap(0.04), clip(1)}, 30,
       {"31", "-", "30"}},
      {"at the start, to the piece after", {gap(0.04), clip(1)}, 30, {"-", "31"}},
      {"a lone short gap stays", {gap(0.02)}, 30, {"1"}},
      // The one-frame clip gets two, repaid by the clip after it: the total stays 61.
      {"a one-frame clip is raised to two", {clip(1), clip(1.0 / 30), clip(1)}, 30, {"30", "2", "29"}},
      {"a clip shorter than half a frame", {clip(1), clip(0.01), clip(1)}, 30, {"30", "2", "28"}},
      {"the last piece repays from the ones before", {clip(1), clip(0.01)}, 30, {"28", "2"}},
      {"an overlap in whole frames", {clip(2), clip(2, 0.5)}, 30, {"60", "60/15"}},
      {"an overlap bounded by the piece", {clip(2), clip(0.5, 1)}, 30, {"60", "15/15"}},
      {"an overlap bounded by what came before", {clip(0.5), clip(2, 1)}, 30, {"15", "60/15"}},
      {"a negative length counts as none", {clip(1), clip(-1), clip(1)}, 10, {"10", "2", "8"}},
      // The blended gap ends at 1345.4999 frames while the stream is at 1346: the plain join
      // after it starts at 1346, with no overlap of its own.
      {"no overlap where none was asked for, whatever the rounding",
       {clip(5 + 39.85), PieceSpan{8 - (0.0001 + 5), 8 - (0.0001 + 5), true}, clip(3)}, 30,
       {"1346", "89/89", "89"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placed(c.spans, c.fps), c.want);
  }
}

TEST(FramePlan, ExactLengthTail) {
  EXPECT_EQ(exact_length_tail(45),
            ",tpad=stop_mode=clone:stop=45,trim=end_frame=45,setpts=round(N/FRAME_RATE/TB)");
}

// ---- Timelines on the real FFmpeg --------------------------------------------------------

enum class Colour { Red, Green, Blue, Black, Other };

const char* colour_name(Colour c) {
  switch (c) {
    case Colour::Red: return "red";
    case Colour::Green: return "green";
    case Colour::Blue: return "blue";
    case Colour::Black: return "black";
    case Colour::Other: break;
  }
  return "other";
}

Colour classify(const std::uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  if (r < 40 && g < 40 && b < 40) return Colour::Black;
  if (r > 180 && g < 70 && b < 70) return Colour::Red;
  if (g > 90 && r < 70 && b < 70) return Colour::Green;
  if (b > 180 && r < 70 && g < 70) return Colour::Blue;
  return Colour::Other;
}

// A place on the timeline where a colour is planned: the middle of a clip.
struct Sample {
  double atSec;
  Colour colour;
};

// Source files made once for the suite: 6 s of one colour at one of the source rates.
class FrameExactOnFFmpeg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new test::TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    files_.clear();
  }

  static std::string source(Colour c, const std::string& rate) {
    std::string name = std::string(colour_name(c)) + "-" + rate;
    std::replace(name.begin(), name.end(), '/', '_');
    auto it = files_.find(name);
    if (it != files_.end()) return it->second;
    const auto file = *dir_ / (name + ".mp4");
    test::make_clip(file, "color=c=" + std::string(colour_name(c)) + ":s=64x48:r=" + rate, 6);
    return files_[name] = file.native();
  }

  static std::string still(Colour c) {
    const std::string name = std::string(colour_name(c)) + ".png";
    auto it = files_.find(name);
    if (it != files_.end()) return it->second;
    const auto file = *dir_ / name;
    const test::ToolRun r =
        test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=" + std::string(colour_name(c)) + ":s=48x48",
                          "-frames:v", "1", "file:" + file.native()});
    EXPECT_EQ(r.code, 0) << r.err;
    return files_[name] = file.native();
  }

  static test::TempDir* dir_;
  static std::map<std::string, std::string> files_;
};

test::TempDir* FrameExactOnFFmpeg::dir_ = nullptr;
std::map<std::string, std::string> FrameExactOnFFmpeg::files_;

RenderSegment at(double atSec, double durSec, std::string path) {
  RenderSegment s;
  s.sourcePath = std::move(path);
  s.atSec = atSec;
  s.durSec = durSec;
  return s;
}

// Builds the track the way the export chooses its path, renders it as raw frames and reads
// them back.
struct Render {
  std::string graph;
  int code = -1;
  std::string err;
  test::Frames frames;
};

Render render_track(const std::filesystem::path& dir, const RenderManifest& m) {
  const Frame f{m.output.width, m.output.height, m.output.fps};
  std::vector<std::string> args;
  InputList inputs(args);
  Render r;
  const bool crossfade = std::any_of(m.video.begin(), m.video.end(),
                                     [](const RenderSegment& s) { return s.xfadeToNext.has_value(); });
  if (crossfade) {
    std::vector<const RenderSegment*> sorted;
    for (const auto& s : m.video) sorted.push_back(&s);
    sort_segments_by_at(sorted);
    auto g = build_xfade_sequence(inputs, sorted, f, m.durationSec);
    if (!g) {
      r.err = g.error();
      return r;
    }
    r.graph = *g;
  } else {
    auto plan = plan_timeline(m);
    if (!plan) {
      r.err = plan.error();
      return r;
    }
    r.graph = build_concat_sequence(inputs, *plan, f);
  }
  const auto raw = dir / "track.rgb";
  // Through the export's own encoder, so the count is what a user gets, then back to pixels.
  const auto mp4 = dir / "track.mp4";
  const test::ToolRun run = test::run_graph(
      dir, args, r.graph, "[vseq]",
      {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "file:" + mp4.native()});
  r.code = run.code;
  r.err = run.err;
  if (run.code == 0) r.frames = test::decode_rgb(mp4, static_cast<int>(f.width), static_cast<int>(f.height));
  return r;
}

struct Row {
  const char* name;
  std::uint32_t fps;
  // The track and the places whose colour is checked.
  std::function<void(std::vector<RenderSegment>&, std::vector<Sample>&)> build;
  double durationSec;
};

RenderSegment xfade_into_next(RenderSegment s, double d) {
  s.xfadeToNext = XfadeSpec{"fade", d};
  s.padTailSec = d / 2;
  return s;
}

TEST_F(FrameExactOnFFmpeg, TimelinesRenderTheirPlannedFrameCount) {
  const Colour cycle[] = {Colour::Red, Colour::Green, Colour::Blue};
  const std::string rates[] = {"24000/1001", "25", "30", "60"};
  // A (2 s, red) at 0 blending 0.5 s into the black before B (2 s, green) at 3, A's last frame
  // held for `pad`; red in A's middle, then `later`.
  const auto blend_into_gap = [&](double pad, std::vector<Sample> later) {
    return [=](std::vector<RenderSegment>& v, std::vector<Sample>& s) {
      RenderSegment a = at(0, 2, source(Colour::Red, "25"));
      a.xfadeToNext = XfadeSpec{"fade", 0.5};
      a.padTailSec = pad;
      v = {a, at(3, 2, source(Colour::Green, "30"))};
      s = {{1.0, Colour::Red}};
      s.insert(s.end(), later.begin(), later.end());
    };
  };
  const Row rows[] = {
      // The second clip has 0.3 s of source for 2 s: it is held, and the blend cannot wait
      // for frames that never come.
      {"crossfade into a short source", 30,
       [&](auto& v, auto& s) {
         v.push_back(xfade_into_next(at(0, 2, source(Colour::Red, "25")), 1));
         RenderSegment b = at(2, 2, source(Colour::Green, "25"));
         b.srcInSec = 5.7;
         b.padHeadSec = 0.5;
         v.push_back(b);
         s = {{1.0, Colour::Red}, {3.0, Colour::Green}, {3.9, Colour::Green}};
       },
       4},
      {"crossfade out of a short source", 30,
       [&](auto& v, auto& s) {
         RenderSegment a = xfade_into_next(at(0, 2, source(Colour::Red, "24000/1001")), 1);
         a.srcInSec = 5.7;
         v.push_back(a);
         RenderSegment b = at(2, 2, source(Colour::Blue, "60"));
         b.padHeadSec = 0.5;
         v.push_back(b);
         s = {{1.0, Colour::Red}, {3.0, Colour::Blue}};
       },
       4},
      {"a frozen still", 30,
       [&](auto& v, auto& s) {
         RenderSegment p = at(0, 2, still(Colour::Red));
         p.isImage = true;
         p.frozen = true;
         v.push_back(p);
         v.push_back(at(2, 1, source(Colour::Blue, "30")));
         s = {{1.0, Colour::Red}, {1.95, Colour::Red}, {2.5, Colour::Blue}};
       },
       3},
      // Holes of 0.02 s (under a frame) between clips, and a clip one frame long.
      {"one-frame holes and clips", 30,
       [&](auto& v, auto& s) {
         double t = 0;
         for (int i = 0; i < 11; ++i) {
           const double d = i == 5 ? 1.0 / 30 : 0.3;
           v.push_back(at(t, d, source(cycle[i % 3], rates[i % 4])));
           s.push_back({t + d / 2, cycle[i % 3]});
           t += d + 0.02;
         }
       },
       10 * 0.32 + 0.3},
      {"speed 0.7 and 2", 30,
       [&](auto& v, auto& s) {
         RenderSegment a = at(0, 1.5, source(Colour::Red, "24000/1001"));
         a.speed = 0.7;
         a.srcInSec = 0.4;
         RenderSegment b = at(1.5, 1.5, source(Colour::Green, "60"));
         b.speed = 2;
         v = {a, b};
         s = {{0.75, Colour::Red}, {2.25, Colour::Green}};
       },
       3},
      // Ten 1.5 s clips from every source rate, two of them frozen: no drift.
      {"source rates and frozen clips", 30,
       [&](auto& v, auto& s) {
         for (int i = 0; i < 10; ++i) {
           RenderSegment c = at(1.5 * i, 1.5, source(cycle[i % 3], rates[i % 4]));
           c.srcInSec = 0.5;
           c.frozen = i == 3 || i == 7;
           v.push_back(c);
           s.push_back({1.5 * i + 0.75, cycle[i % 3]});
         }
       },
       15},
      // 100 clips and 100 holes of 0.05 s (1.2 frames at 24 fps): 200 pieces.
      {"200 pieces with small holes", 24,
       [&](auto& v, auto& s) {
         for (int i = 0; i < 100; ++i) {
           v.push_back(at(0.3 * i, 0.25, source(cycle[i % 3], rates[i % 4])));
           if (i % 10 == 0) s.push_back({0.3 * i + 0.125, cycle[i % 3]});
         }
       },
       30},
      {"20 crossfades", 30,
       [&](auto& v, auto& s) {
         for (int i = 0; i < 21; ++i) {
           RenderSegment c = at(i, 1, source(cycle[i % 3], rates[i % 4]));
           if (i > 0) c.padHeadSec = 0.25;
           if (i < 20) c = xfade_into_next(c, 0.5);
           v.push_back(c);
           s.push_back({i + 0.5, cycle[i % 3]});
         }
       },
       21},
      // A blend into the black of a gap, then a clip, with and without black after it: the
      // joins after the blend lose no frame.
      {"a blend into a gap, a padded clip, black after", 10,
       blend_into_gap(0.5, {{2.75, Colour::Black}, {4.0, Colour::Green}, {5.5, Colour::Black}}), 6},
      {"a blend into a gap, black after", 10,
       blend_into_gap(0, {{2.2, Colour::Black}, {3.5, Colour::Green}, {4.8, Colour::Black}}), 5},
      {"a blend into a gap, no black after", 10,
       blend_into_gap(0, {{2.2, Colour::Black}, {4.4, Colour::Green}}), 4.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RenderManifest m;
    m.version = 1;
    m.output = RenderOutputSpec{"/out.mp4", 64, 36, row.fps};
    m.durationSec = row.durationSec;
    std::vector<Sample> samples;
    row.build(m.video, samples);
    test::TempDir work;
    const Render r = render_track(work.path(), m);
    ASSERT_EQ(r.code, 0) << r.err << "\n" << r.graph;
    const std::size_t planned = static_cast<std::size_t>(std::llround(row.durationSec * row.fps));
    EXPECT_EQ(r.frames.count(), planned) << r.graph;
    for (const Sample& s : samples) {
      const std::size_t n = static_cast<std::size_t>(std::floor(s.atSec * row.fps));
      ASSERT_LT(n, r.frames.count());
      EXPECT_STREQ(colour_name(classify(r.frames.at(n, 32, 18))), colour_name(s.colour))
          << "at " << s.atSec << " s";
    }
  }
}

}  // namespace
}  // namespace vx::exporter
