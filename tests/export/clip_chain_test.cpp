// The clip chain: golden text for the shapes and pieces, and every shape run by FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "export/clip_chain.hpp"
#include "export/timeline.hpp"
#include "export/graph_text.hpp"
#include "ffmpeg.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

const Frame kHD{1920, 1080, 30};
const std::string kFit =
    "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2";

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : "\n") + e;
  return s;
}

struct Built {
  bool plain;
  std::vector<std::string> chains;
};

Built build(std::size_t index, const RenderSegment& s, const Frame& f = kHD,
            std::string_view tail = "", std::string_view prefix = "v") {
  Built b{};
  b.plain = build_segment_chain(index, clip_view(s), f, tail, prefix, b.chains);
  return b;
}

RenderSegment clip(double dur = 2) {
  RenderSegment s;
  s.sourcePath = "/m.mp4";
  s.durSec = dur;
  return s;
}

RenderTransform identity() {
  RenderTransform t;
  t.scale = 1;
  return t;
}

TEST(ClipChain, PlainClipIsTheBaseChain) {
  const Built b = build(3, clip());
  ASSERT_EQ(b.chains.size(), 1u);
  EXPECT_EQ(b.chains[0], "[3:v]" + kFit + ",fps=30,format=yuv420p,setsar=1[v3]");
  EXPECT_EQ(b.chains[0], "[3:v]" + base_scale_chain(kHD) + "[v3]");
  EXPECT_TRUE(b.plain);
  EXPECT_EQ(base_scale_chain(Frame{1280, 720, 25}),
            "scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,"
            "fps=25,format=yuv420p,setsar=1");
}

TEST(ClipChain, RetimingPieces) {
  const struct {
    const char* name;
    double speed;
    bool image, frozen;
    double dur;
    std::string pre;  // between the input label and the fit
  } cases[] = {
      {"speed within 1e-9 of 1", 1.0000000005, false, false, 2, ""},
      {"speed 1.5", 1.5, false, false, 2, "setpts=0.666667*PTS,"},
      {"speed 2", 2, false, false, 2, "setpts=0.500000*PTS,"},
      {"picture at speed 2", 2, true, false, 2, ""},
      {"frozen", 1, false, true, 2,
       "select='eq(n\\,0)',setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=1.933,"},
      // A picture is looped for its length already; a freeze on top would double it.
      {"frozen picture", 3, true, true, 2, ""},
      {"frozen shorter than two frames", 1, false, true, 0.06,
       "select='eq(n\\,0)',setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=0.000,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSegment s = clip(c.dur);
    s.speed = c.speed;
    s.isImage = c.image;
    s.frozen = c.frozen;
    const Built b = build(1, s);
    ASSERT_EQ(b.chains.size(), 1u);
    EXPECT_EQ(b.chains[0], "[1:v]" + c.pre + kFit + ",fps=30,format=yuv420p,setsar=1[v1]");
    EXPECT_EQ(b.plain, c.pre.empty());
    EXPECT_EQ(probe_segment_chain(s), c.pre.empty());
  }
}

TEST(ClipChain, LookFinishingAndFades) {
  EXPECT_EQ(look_filter("vibrant"), ",eq=saturation=1.30:contrast=1.08");
  EXPECT_EQ(look_filter("film"), ",curves=preset=vintage,eq=saturation=0.90:contrast=0.98");
  for (const char* none : {"", "Warm", " warm", "warm ", "sepia"}) EXPECT_EQ(look_filter(none), "") << none;

  EXPECT_EQ(fade_filters(0.5, 0.25, 2), ",fade=t=in:st=0:d=0.500,fade=t=out:st=1.750:d=0.250");
  EXPECT_EQ(fade_filters(0, 3, 2), ",fade=t=out:st=0.000:d=3.000");
  EXPECT_EQ(fade_filters(-1, 0, 2), "");

  Effects none{0, -1, 0};
  EXPECT_EQ(finish_filters(0, nullptr), "");
  EXPECT_EQ(finish_filters(0, &none), "");
  Effects all{3, 0.5, 0.25};
  EXPECT_EQ(finish_filters(4, &all),
            ",vignette=a=1.4000,noise=c0s=22:allf=t+u,split[ga4][gb4];[gb4]gblur=sigma=4[gbl4];"
            "[ga4][gbl4]blend=all_mode=screen:all_opacity=0.325");
  Effects faint{0, 0.001, 0};
  EXPECT_EQ(finish_filters(0, &faint), ",noise=c0s=1:allf=t+u");

  RenderSegment s = clip(2);
  s.colorLook = "bw";
  s.effects = Effects{0.5, 0, 0};
  s.fadeInSec = 1;
  const Built b = build(0, s);
  ASSERT_EQ(b.chains.size(), 1u);
  EXPECT_EQ(b.chains[0], "[0:v]" + kFit + ",fps=30" + look_filter("bw") +
                             ",vignette=a=0.9500,fade=t=in:st=0:d=1.000,format=yuv420p,setsar=1[v0]");
  EXPECT_FALSE(b.plain);
  // Effects present but all off still leave the chain plain.
  RenderSegment off = clip(2);
  off.effects = Effects{};
  EXPECT_TRUE(probe_segment_chain(off));
}

TEST(ClipChain, TransformShapes) {
  const std::string place = "color=c=black:s=1920x1080:r=30[tfbase0]";
  const std::string last = "[tfout0]format=yuv420p,setsar=1[v0]";
  const struct {
    const char* name;
    RenderTransform t;
    std::string picture;  // after the fit, before [tfimg0]
    std::string overlay;
  } cases[] = {
      {"identity", identity(), ",scale=1920:1080",
       "[tfbase0][tfimg0]overlay=x=0:y=0:shortest=1[tfout0]"},
      {"half size, moved, flipped, rotated",
       [] {
         RenderTransform t = identity();
         t.scale = 0.5;
         t.x = 0.1;
         t.y = -0.25;
         t.rotation = 90;
         t.flipH = t.flipV = true;
         return t;
       }(),
       ",hflip,vflip,scale=960:540,rotate=1.570796:ow=1102:oh=1102:fillcolor=black",
       "[tfbase0][tfimg0]overlay=x=601:y=-281:shortest=1[tfout0]"},
      {"tiny rotation and zero scale",
       [] {
         RenderTransform t = identity();
         t.scale = 0;
         t.rotation = 0.0001;
         return t;
       }(),
       ",scale=20:10", "[tfbase0][tfimg0]overlay=x=950:y=535:shortest=1[tfout0]"},
      {"crop right",
       [] {
         RenderTransform t = identity();
         t.crop = Crop{0, 0, 0.1, 0};
         return t;
       }(),
       ",crop=1728:1080:0:0,pad=1920:1080:0:0:black,scale=1920:1080",
       "[tfbase0][tfimg0]overlay=x=0:y=0:shortest=1[tfout0]"},
      {"crop top, negative fractions count as 0",
       [] {
         RenderTransform t = identity();
         t.crop = Crop{-0.5, 0.1, -1, 0};
         return t;
       }(),
       ",crop=1920:972:0:108,pad=1920:1080:0:108:black,scale=1920:1080",
       "[tfbase0][tfimg0]overlay=x=0:y=0:shortest=1[tfout0]"},
      {"crop within 1e-4",
       [] {
         RenderTransform t = identity();
         t.crop = Crop{0.00005, 0, 0.00005, 0};
         return t;
       }(),
       ",scale=1920:1080", "[tfbase0][tfimg0]overlay=x=0:y=0:shortest=1[tfout0]"},
      {"shake wins over animation",
       [] {
         RenderTransform t = identity();
         t.shake = Shake{0.02, 1};
         t.anim = TransformAnim{TransformTo{2, 0, 0, 0, {}}, "", 1};
         return t;
       }(),
       ",scale=2020:1136",
       "[tfbase0][tfimg0]overlay=x='(0.5+((0.000000+0.020000*(0.6*sin(6.283185*t)+0.4*sin(10.681415*"
       "t+1.3)))))*1920-overlay_w/2':y='(0.5+((0.000000+0.020000*(0.6*sin(8.168141*t+0.7)+0.4*sin("
       "13.194689*t+2.1)))))*1080-overlay_h/2':eval=frame:shortest=1[tfout0]"},
      {"animated move, constant zoom",
       [] {
         RenderTransform t = identity();
         t.anim = TransformAnim{TransformTo{1, 0.5, 0, 0, {}}, "linear", 2};
         return t;
       }(),
       ",scale=w='2*round((1.000000)*1920/2)':h='2*round((1.000000)*1080/2)':eval=frame",
       "[tfbase0][tfimg0]overlay=x='((1920-overlay_w)/2)+((0.000000+0.500000*(clip(t/2.000\\,0\\,1)"
       ")))*1920':y='((1080-overlay_h)/2)+(0.000000)*1080':eval=frame:shortest=1[tfout0]"},
      {"animated rotation: no eval option on rotate",
       [] {
         RenderTransform t = identity();
         t.anim = TransformAnim{TransformTo{1, 0, 0, 90, {}}, "ease-in", 0};
         return t;
       }(),
       ",scale=w='2*round((1.000000)*1920/2)':h='2*round((1.000000)*1080/2)':eval=frame,rotate=a='"
       "((0.000000+90.000000*(pow((clip(t/0.001\\,0\\,1))\\,3))))*PI/180':ow=2202:oh=2202:fillcolor="
       "black",
       "[tfbase0][tfimg0]overlay=x='((1920-overlay_w)/2)+(0.000000)*1920':y='((1080-overlay_h)/2)+("
       "0.000000)*1080':eval=frame:shortest=1[tfout0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSegment s = clip();
    s.transform = c.t;
    const Built b = build(0, s);
    ASSERT_EQ(b.chains.size(), 4u) << join(b.chains);
    EXPECT_EQ(b.chains[0], "[0:v]" + kFit + ",fps=30" + c.picture + "[tfimg0]");
    EXPECT_EQ(b.chains[1], place);
    EXPECT_EQ(b.chains[2], c.overlay);
    EXPECT_EQ(b.chains[3], last);
    EXPECT_FALSE(b.plain);
    EXPECT_FALSE(probe_segment_chain(s));
  }
}

TEST(ClipChain, CensorBoxes) {
  RenderSegment s = clip(3);
  s.speed = 2;
  s.censors = {Censor{"mosaic", 0, 0, 0.1, 4.0 / 1080, 5, -1, 2},
               Censor{"blur", 0.5, 0.5, 0.05, 0.05, -1, 1, 0.5}};
  s.transform = identity();
  const Built b = build(2, s);
  ASSERT_EQ(b.chains.size(), 6u) << join(b.chains);
  // The retimed picture is fitted and set to the output rate before the boxes, and fitted
  // again (a no-op) after them.
  EXPECT_EQ(b.chains[0], "[2:v]setpts=0.500000*PTS," + kFit + ",fps=30[nz2]");
  EXPECT_EQ(b.chains[1],
            "[nz2]split[cb2_0][cr2_0];[cr2_0]crop=192:4:0:0,scale=96:2:flags=neighbor,scale=192:4:"
            "flags=neighbor[cp2_0];[cb2_0][cp2_0]overlay=x=0:y=0:enable='between(t\\,0.000\\,1.000)'"
            "[cen2_0];"
            "[cen2_0]split[cb2_1][cr2_1];[cr2_1]crop=96:54:960:540,boxblur=luma_radius='min(5\\,min(w"
            "\\,h)/2)':luma_power=1:chroma_radius='min(5\\,min(cw\\,ch)/2)':chroma_power=1[cp2_1];"
            "[cb2_1][cp2_1]overlay=x=960:y=540:enable='between(t\\,1.000\\,1.500)'[cen2_1]");
  EXPECT_EQ(b.chains[2], "[cen2_1]" + kFit + ",scale=1920:1080[tfimg2]");

  // Without a transform the chain continues from the last box, with no second retiming.
  RenderSegment plain = clip(3);
  plain.censors = {Censor{"blur", 0, 0, 0.05, 0.05, 1, 0, 3}};
  const Built p = build(0, plain);
  ASSERT_EQ(p.chains.size(), 3u);
  EXPECT_NE(p.chains[1].find("boxblur=luma_radius='min(38\\,"), std::string::npos) << p.chains[1];
  EXPECT_EQ(p.chains[2], "[cen0_0]" + kFit + ",format=yuv420p,setsar=1[v0]");
  EXPECT_FALSE(p.plain);

  // A box whose end comes before its start keeps both times as they are.
  auto [text, label] = censor_filters("[in]", std::vector<Censor>{Censor{"x", 0, 0, 1, 1, 0.5, 3, -2}},
                                      64, 36, 10001);
  EXPECT_EQ(label, "[cen10001_0]");
  EXPECT_NE(text.find("enable='between(t\\,3.000\\,1.000)'"), std::string::npos) << text;
  EXPECT_NE(text.find("crop=64:36:0:0,boxblur=luma_radius='min(1\\,"), std::string::npos) << text;
}

// ---- The same shapes on the real FFmpeg -------------------------------------------------

const Frame kSmall{96, 54, 10};

// Sources at another rate than the output and at the same rate: the clip must come out with
// exactly its length in frames either way.
const char* const kSources[] = {"testsrc2=s=160x90:r=25", "testsrc2=s=160x90:r=10"};

// Runs the clip's chains over `inputs` (input 0); the number of frames written, or -1 when
// FFmpeg refused.
int run_clip(const test::TempDir& dir, const RenderSegment& s, const Frame& f,
             const std::vector<std::string>& inputs) {
  std::vector<std::string> chains;
  build_segment_chain(0, clip_view(s), f, "", "v", chains);
  std::string graph;
  for (const auto& c : chains) graph += (graph.empty() ? "" : ";") + c;
  const auto out = dir / "out.gray";
  const test::ToolRun r = test::run_graph(dir.path(), inputs, graph, "[v0]",
                                          {"-f", "rawvideo", "-pix_fmt", "gray", "file:" + out.native()});
  EXPECT_EQ(r.code, 0) << graph << "\n" << r.err;
  if (r.code != 0) return -1;
  return static_cast<int>(std::filesystem::file_size(out) / (f.width * f.height));
}

std::vector<std::string> lavfi(const std::string& source, double seconds) {
  return {"-f", "lavfi", "-t", fixed(seconds, 3), "-i", source};
}

TEST(ClipChainOnFFmpeg, EveryShapeRunsForTheClipLength) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(RenderSegment&)> set;
  };
  const std::vector<Case> cases{
      {"plain", [](RenderSegment&) {}},
      {"speed 2", [](RenderSegment& s) { s.speed = 2; }},
      {"every look, effect and fade",
       [](RenderSegment& s) {
         s.colorLook = "moody";
         s.effects = Effects{1, 1, 1};
         s.fadeInSec = 0.5;
         s.fadeOutSec = 0.5;
       }},
      {"static transform with crop, flips and rotation",
       [](RenderSegment& s) {
         RenderTransform t = identity();
         t.scale = 0.7;
         t.x = -0.2;
         t.rotation = 33;
         t.flipH = true;
         t.crop = Crop{0.1, 0.2, 0.05, 0};
         s.transform = t;
       }},
      {"shaking and rotated",
       [](RenderSegment& s) {
         RenderTransform t = identity();
         t.rotation = -10;
         t.shake = Shake{0.05, 2};
         s.transform = t;
       }},
      {"animated zoom, move and rotation, eased",
       [](RenderSegment& s) {
         RenderTransform t = identity();
         t.scale = 0.5;
         t.anim = TransformAnim{TransformTo{1.5, 0.2, -0.1, 45, {}}, "ease-in-out", 1.5};
         s.transform = t;
       }},
      {"censor boxes without a transform",
       [](RenderSegment& s) {
         s.censors = {Censor{"mosaic", 0.1, 0.1, 0.3, 0.3, 0.7, 0.5, 1}};
       }},
      {"mosaic and blur boxes before a transform, then glow",
       [](RenderSegment& s) {
         s.censors = {Censor{"mosaic", 0.1, 0.1, 0.3, 0.3, 0.7, 0.5, 1},
                      Censor{"blur", 0, 0, 0.5, 0.5, 1, 0, 2}};
         s.transform = identity();
         s.colorLook = "golden";
         s.effects = Effects{0, 0, 0.6};
       }},
  };
  for (const char* source : kSources) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " from " + source);
      RenderSegment s = clip(2);
      c.set(s);
      EXPECT_EQ(run_clip(dir, s, kSmall, lavfi(source, 2 * s.speed)), 20);
    }
  }
}

// A clip enlarged past twice the frame is drawn as the part the frame shows: its render matches
// the whole enlarged picture's up to the resampling at the cut.
TEST(ClipChainOnFFmpeg, EnlargedClipsAreCutAndLookAsWhole) {
  test::TempDir dir;
  const Frame small{160, 90, 10};
  const auto render = [&](const RenderSegment& s, const Frame& f, std::string* graph) {
    std::vector<std::string> chains;
    build_segment_chain(0, clip_view(s), f, "", "v", chains);
    for (const auto& c : chains) *graph += (graph->empty() ? "" : ";") + c;
    const auto out = dir / "out.mkv";
    const test::ToolRun r =
        test::run_graph(dir.path(), lavfi("testsrc2=s=160x90:r=10,gblur=sigma=2", 2), *graph, "[v0]",
                        {"-c:v", "ffv1", "-pix_fmt", "rgb24", "file:" + out.native()});
    EXPECT_EQ(r.code, 0) << *graph << "\n" << r.err;
    return test::decode_rgb(out, 160, 90);
  };
  const struct {
    const char* name;
    std::function<void(RenderTransform&)> set;
  } cases[] = {
      {"scale 5, moved and turned", [](RenderTransform& t) {
         t.scale = 5;
         t.x = 0.15;
         t.rotation = 25;
       }},
      {"scale 3, shaking", [](RenderTransform& t) {
         t.scale = 3;
         t.y = -0.1;
         t.shake = Shake{0.05, 2};
       }},
      {"zoom from 1 to 10, moving and turning", [](RenderTransform& t) {
         t.anim = TransformAnim{TransformTo{10, -0.2, 0.1, 30, {}}, "ease-out", 1.5};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSegment s = clip(2);
    s.transform = identity();
    c.set(*s.transform);
    std::string graph, whole_graph;
    const test::Frames cut = render(s, small, &graph);
    EXPECT_NE(graph.find("crop="), std::string::npos) << graph;
    Frame whole = small;
    whole.cut = false;
    const test::Frames reference = render(s, whole, &whole_graph);
    EXPECT_EQ(whole_graph.find("crop="), std::string::npos) << whole_graph;
    ASSERT_EQ(cut.count(), 20u);
    const test::Difference d = test::difference(cut, reference);
    std::cout << c.name << ": mean " << d.mean << ", max " << d.max << "\n";
    // yuv420p places and cuts on even pixels: the cut lands within a pixel of the whole.
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.max, 48);
  }
}

// A frozen clip, read as the export reads it (two frames' worth from the in-point), holds one
// frame for exactly its length, with or without a transform.
TEST(ClipChainOnFFmpeg, FrozenClipHoldsOneFrameForItsLength) {
  test::TempDir dir;
  for (const char* rate : {"25", "10"}) {
    const auto file = dir / (std::string("src") + rate + ".mp4");
    test::make_clip(file, std::string("testsrc2=s=160x90:r=") + rate, 2);
    for (bool transformed : {false, true}) {
      SCOPED_TRACE(std::string(rate) + (transformed ? " transformed" : ""));
      RenderSegment s = clip(1.5);
      s.frozen = true;
      s.srcInSec = 0.5;
      if (transformed) s.transform = identity();
      std::vector<std::string> args;
      InputList inputs(args);
      add_clip_input(inputs, file.native(), s.srcInSec, s.durSec, false, true, 1, kSmall.fps);
      EXPECT_EQ(run_clip(dir, s, kSmall, args), 15);
    }
  }
}

// A blur box that is small next to the frame: FFmpeg checks the radius against each plane of
// the box, and a yuv420p box of 10x6 allows a chroma radius of 1 only.
TEST(ClipChainOnFFmpeg, BlurRadiusFitsSmallBoxesInYuv420p) {
  test::TempDir dir;
  for (const Frame& f : {Frame{192, 108, 10}, Frame{480, 270, 10}}) {
    RenderSegment s = clip(1);
    s.censors = {Censor{"blur", 0.1, 0.1, 0.05, 0.05, 1, 0, 1},
                 Censor{"blur", 0.5, 0.5, 0.2, 0.2, 1, 0, 1},
                 Censor{"mosaic", 0.9, 0.9, 0.02, 0.02, 1, 0, 1}};
    EXPECT_EQ(run_clip(dir, s, f, lavfi("testsrc2=s=192x108:r=10,format=yuv420p", 1)), 10)
        << f.width;
  }
}

}  // namespace
}  // namespace vx::exporter
