// Picture layers and overlay elements: golden graph text and inputs, the element pictures in
// the work folder, and renders on the real FFmpeg sampled where and when things are placed.
#include <gtest/gtest.h>
#include <fstream>

#include <sys/stat.h>

#include <algorithm>

#include <iostream>

#include "export/graph_text.hpp"
#include "export/layers.hpp"
#include "export/picture_input.hpp"
#include "ffmpeg.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/with.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;

// Builds a bare layer segment. Only the source path, start and length are set; everything else
// keeps RenderSegment's defaults, so each case states just the fields it exercises.
RenderSegment layer(double at, double dur, std::string path = "/l.mp4") {
  RenderSegment s;
  s.sourcePath = std::move(path);
  s.atSec = at;
  s.durSec = dur;
  return s;
}

using test::with;

// Builds a transform from a scale, a centre offset and a rotation in degrees. The offset is a
// fraction of the frame, as the overlay expressions below show. Flips, crop, animation and shake
// keep their defaults.
RenderTransform transform(double scale, double x, double y, double rotation = 0) {
  RenderTransform t;
  t.scale = scale;
  t.x = x;
  t.y = y;
  t.rotation = rotation;
  return t;
}

// Full-HD frame at 30 fps whose cut flag keeps its default. Under that default, GoldenChains
// expects pictures drawn past the frame to gain a crop. Tests that want the uncut graph copy this
// frame and set cut to false.
const Frame kHD{1920, 1080, 30};

// Expected graphs are spelled out from shared pieces. fit turns the input to RGBA, scales it
// inside 1920x1080 keeping its aspect, and pads it centred with transparent black.
TEST(VideoLayers, GoldenChains) {
  const std::string fit =
      "format=rgba,scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:"
      "(oh-ih)/2:color=0x00000000";
  // The per-frame rescale keeps sizes even: with factor 1, 2*round(1*1920/2) = 2*960 = 1920.
  const std::string zoom1 = "scale=w='2*round((1.000000)*1920/2)':h='2*round((1.000000)*1080/2)':eval=frame";
  // Centres the picture on the frame: x = (0.5+0)*1920 - overlay_w/2, which is 960 minus half its
  // width. The layer is dropped once its input ends (eof_action=pass).
  const std::string at0 = "overlay=x='(0.5+(0.000000))*1920-overlay_w/2':y='(0.5+(0.000000))*1080-overlay_h/2':eval=frame:eof_action=pass:";
  // In the second case the timing shows the clamping. layer(-1, 2) starts at 0 and keeps its 2 s,
  // so it is enabled between 0 and 2. layer(1, -2) keeps its start and gets length 0, so it is
  // enabled between 1 and 1. The second layer reads input 2 and draws onto [lay0], so layers stack
  // in list order and the last label is returned.
  const struct {
    const char* name;
    std::vector<RenderSegment> layers;
    std::string graph;
    std::string label;
  } cases[] = {
      {"plain layer", {layer(2, 3)},
       "[1:v]" + fit + "[lnz0];[lnz0]setpts=PTS-STARTPTS+2.000/TB," + zoom1 +
           "[limg0];[vseq][limg0]" + at0 + "enable='between(t\\,2.000\\,5.000)'[lay0]",
       "[lay0]"},
      {"negative start and length; two layers chain",
       {layer(-1, 2), layer(1, -2)},
       "[1:v]" + fit + "[lnz0];[lnz0]setpts=PTS-STARTPTS+0.000/TB," + zoom1 + "[limg0];[vseq][limg0]" +
           at0 + "enable='between(t\\,0.000\\,2.000)'[lay0];[2:v]" + fit +
           "[lnz1];[lnz1]setpts=PTS-STARTPTS+1.000/TB," + zoom1 + "[limg1];[lay0][limg1]" + at0 +
           "enable='between(t\\,1.000\\,1.000)'[lay1]",
       "[lay1]"},
      {"look and flip keep the alpha aside; fades after it",
       {with(layer(0, 4), [](auto& l) {
         // A look and a flip send the layer down the split path. The picture's alpha is pulled off
         // as a mask before the colour mix and merged back after it. Only then come the fade, the
         // flip and the timing, so the graded pixels keep the picture's own transparency.
         l.colorLook = "bw";
         l.transform = transform(1, 0, 0);
         l.transform->flipH = true;
         l.fadeInSec = 0.5;
       })},
       "[1:v]" + fit + "[lnz0];[lnz0]split=2[lsrc0][lalp0];[lalp0]alphaextract[lmask0];[lsrc0]format=rgba,"
           "colorchannelmixer=0.30:0.50:0.20:0:0.30:0.50:0.20:0:0.30:0.50:0.20,eq=contrast=1.06[lfx0];"
           "[lfx0][lmask0]alphamerge,fade=t=in:st=0:d=0.500,hflip,setpts=PTS-STARTPTS+0.000/TB," +
           zoom1 + "[limg0];[vseq][limg0]" + at0 + "enable='between(t\\,0.000\\,4.000)'[lay0]",
       "[lay0]"},
      {"rotation on a transparent canvas, scale raised to 1 for its size; speed; frozen",
       {with(layer(0, 2), [](auto& l) {
          // A rotated layer is drawn on a transparent square canvas. Its side is the diagonal of
          // the picture at size factor 1: √(1920²+1080²) ≈ 2202.9, rounded to the even 2202. Scale
          // 0.5 is raised to 1 only for that size. Speed 2 becomes setpts=0.5*PTS ahead of the
          // fit.
          l.transform = transform(0.5, 0.25, -0.1, 30);
          l.speed = 2;
        }),
        with(layer(0, 2), [](auto& l) {
          // A frozen layer keeps just its first frame (select n=0) and clones it with tpad to fill
          // its time, before the fit.
          l.transform = transform(6, 0, 0, 30);
          l.frozen = true;
        })},
       "[1:v]setpts=0.500000*PTS," + fit + "[lnz0];[lnz0]setpts=PTS-STARTPTS+0.000/TB,"
           "scale=w='2*round((0.500000)*1920/2)':h='2*round((0.500000)*1080/2)':eval=frame,"
           "rotate=a='(30.000000)*PI/180':ow=2202:oh=2202:fillcolor=0x00000000[limg0];[vseq][limg0]"
           "overlay=x='(0.5+(0.250000))*1920-overlay_w/2':y='(0.5+(-0.100000))*1080-overlay_h/2':"
           "eval=frame:eof_action=pass:enable='between(t\\,0.000\\,2.000)'[lay0];"
           "[2:v]select='eq(n\\,0)',setpts=PTS-STARTPTS,tpad=stop_mode=clone:stop_duration=1.933," +
           fit + "[lnz1];[lnz1]setpts=PTS-STARTPTS+0.000/TB,"
           "scale=w='2*round((6.000000)*1920/2)':h='2*round((6.000000)*1080/2)':eval=frame,"
           "rotate=a='(30.000000)*PI/180':ow=8812:oh=8812:fillcolor=0x00000000[limg1];[lay0][limg1]" +
           at0 + "enable='between(t\\,0.000\\,2.000)'[lay1]",
       "[lay1]"},
      {"animation starts with the layer",
       {with(layer(2, 2), [](auto& l) {
         l.transform = transform(1, 0, 0);
         // The progress clip((t-2)/1, 0, 1) is anchored at the layer's start of 2 s. Over the 1 s
         // duration, scale goes from 1 to 2 and x from 0 to 0.5. The empty easing leaves progress
         // linear, and y, which does not change, stays a constant.
         l.transform->anim = TransformAnim{TransformTo{2, 0.5, 0, 0, {}}, "", 1};
       })},
       "[1:v]" + fit + "[lnz0];[lnz0]setpts=PTS-STARTPTS+2.000/TB,"
           "scale=w='2*round(((1.000000+1.000000*(clip((t-2.000)/1.000\\,0\\,1))))*1920/2)':"
           "h='2*round(((1.000000+1.000000*(clip((t-2.000)/1.000\\,0\\,1))))*1080/2)':eval=frame[limg0];"
           "[vseq][limg0]overlay=x='(0.5+((0.000000+0.500000*(clip((t-2.000)/1.000\\,0\\,1)))))*1920-"
           "overlay_w/2':y='(0.5+(0.000000))*1080-overlay_h/2':eval=frame:eof_action=pass:"
           "enable='between(t\\,2.000\\,4.000)'[lay0]",
       "[lay0]"},
  };
  // Every case is built twice, each time on a fresh input list holding one base input. Layer
  // inputs therefore start at 1, and the two graphs can be compared label for label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    InputList inputs(args);
    inputs.add({"-i", "base"});
    // The whole pictures' graph, as drawn when nothing is cut.
    Frame whole = kHD;
    whole.cut = false;
    // build_video_layers appends each layer's input arguments to args through inputs. It returns
    // the filter chains and the label of the last overlay.
    const auto [graph, label] = build_video_layers(inputs, "[vseq]", c.layers, whole);
    EXPECT_EQ(graph, c.graph);
    EXPECT_EQ(label, c.label);
    // Within the frame the graph is the same; a layer drawn past it (scale 6, a zoom to 2) is cut.
    std::vector<std::string> cut_args;
    InputList cut_inputs(cut_args);
    cut_inputs.add({"-i", "base"});
    const auto [cut, cut_label] = build_video_layers(cut_inputs, "[vseq]", c.layers, kHD);
    // A layer counts as past the frame when its scale, or its animation's target scale, is above
    // 1. The rotated 0.5 layer is not past, so its cut graph must equal the uncut one and hold no
    // crop.
    const bool past = std::any_of(c.layers.begin(), c.layers.end(), [](const RenderSegment& l) {
      return l.transform && (l.transform->scale > 1 || (l.transform->anim && l.transform->anim->to.scale > 1));
    });
    EXPECT_EQ(cut == graph, !past) << cut;
    EXPECT_EQ(cut.find("crop=") != std::string::npos, past) << cut;
    EXPECT_EQ(cut_label, c.label);
  }
}

// An image layer with a censor. The normalised picture [lnz0] is split into the censor's own
// labelled branches, and the censored result rejoins the usual setpts timing. The input uses the
// image demuxer with pattern_type none, so "%d" in the name is not read as a sequence. It is
// looped for the layer's 2 s at the frame's 30 fps, behind a file: prefix.
TEST(VideoLayers, CensorsUseTheirOwnLabelsAndInputsAreFiles) {
  std::vector<std::string> args;
  InputList inputs(args);
  const auto l = with(layer(0, 2, "/a%d.png"), [](auto& s) {
    s.isImage = true;
    s.censors = {Censor{"mosaic", 0.1, 0.1, 0.2, 0.2, 0.5, 0, 1}};
  });
  const auto [graph, label] = build_video_layers(inputs, "[vseq]", std::vector{l}, kHD);
  EXPECT_NE(graph.find("[lnz0]split[cb10000_0][cr10000_0]"), std::string::npos) << graph;
  EXPECT_NE(graph.find(";[cen10000_0]setpts=PTS-STARTPTS+0.000/TB,"), std::string::npos) << graph;
  const std::vector<std::string> want{"-f", "image2", "-pattern_type", "none", "-loop", "1", "-t",
                                      "2.000", "-r", "30", "-threads", "1", "-i", "file:/a%d.png"};
  EXPECT_EQ(args, want);
}

// Surrounding whitespace is trimmed. A line break inside, a missing or extra pad character, and
// the URL-safe '-' and '_' each yield nullopt. Empty text decodes to an empty picture, and the
// standard '+' and '/' are accepted.
TEST(OverlayElements, StrictBase64) {
  const struct {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"aGVsbG8=", "hello"},
      {" \t aGVsbG8=\n", "hello"},
      {"aGVs\nbG8=", std::nullopt},
      {"aGVsbG8", std::nullopt},
      {"aGVsbG8==", std::nullopt},
      {"aGVs-G8=", std::nullopt},
      {"aGVs_G8=", std::nullopt},
      {"", ""},
      {"+/8=", "\xfb\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64_picture(c.text), c.want);
  }
}

// Builds an overlay element at the frame centre with a unit transform. With baseFrac 1 it is drawn
// at the full frame size, as the golden graph below shows for the second element.
OverlayEl element(std::string png, double z, double at = 0, double dur = 2) {
  OverlayEl e;
  e.png = std::move(png);
  e.transform = transform(1, 0, 0);
  e.z = z;
  e.atSec = at;
  e.durSec = dur;
  e.baseFrac = 1;
  return e;
}

// Sorting is by ascending z and stable: B and C share z 1 and keep their input order ahead of A at
// z 2. An element whose z is NaN is not moved, so A stays ahead of B.
TEST(OverlayElements, SortedByZStable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<OverlayEl> els{element("A", 2), element("B", 1), element("C", 1)};
  std::vector<std::string> order;
  for (const auto& e : sort_overlay_elements_by_z(els)) order.push_back(e.png);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "A"}));
  order.clear();
  for (const auto& e : sort_overlay_elements_by_z(std::vector{element("A", nan), element("B", 1)}))
    order.push_back(e.png);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
}

// Each element's decoded bytes are written as ovel<index>.png in the work folder. Each file is
// opened as a looped image input lasting the whole render length, 6 s here, with no -r, unlike
// layer pictures. The inputs follow the base, so the elements read [1:v] and [2:v].
TEST(OverlayElements, GoldenChainsAndPictures) {
  test::TempDir parent;
  ExportWorkFolder work(parent.path());
  std::vector<std::string> args;
  InputList inputs(args);
  inputs.add({"-i", "base"});
  const std::string one = test::picture_bytes("color=c=red:s=2x2");
  const std::string two = test::picture_bytes("color=c=blue:s=2x2");
  // baseFrac 0.25 sizes the square element at 0.25*1920 = 480 px on both sides, yet its rotate
  // canvas is still the frame's diagonal, 2202. Start -1 with length 3 becomes enable 0..2, which
  // keeps the end. flipV adds vflip ahead of the scale.
  const auto square = with(element(test::base64(one), 0, -1, 3), [](auto& e) {
    e.baseFrac = 0.25;
    e.transform.flipV = true;
    e.transform.anim = TransformAnim{TransformTo{1, 0, 0, 45, {}}, "ease-in", 0};
  });
  // A baseFrac just over 1 is drawn at the full 1920x1080, as baseFrac 1 is, not as a square.
  const auto full = with(element(test::base64(two), 1, 1, 1), [](auto& e) { e.baseFrac = 1.0000001; });
  const auto got = build_overlay_elements(inputs, "[lay0]", std::vector{square, full}, kHD, 6, work);
  ASSERT_TRUE(got) << got.error();
  const fs::path dir = *work.path();
  EXPECT_EQ(test::slurp(dir / "ovel0.png"), one);
  EXPECT_EQ(test::slurp(dir / "ovel1.png"), two);
  // A zero-length animation is given 0.001 s, anchored at the element's unclamped start of -1
  // ("t--1.000"). Ease-in raises progress to the third power, here for a rotation from 0 to 45.
  const std::string p = "pow((clip((t--1.000)/0.001\\,0\\,1))\\,3)";
  EXPECT_EQ(got->first,
            "[1:v]format=rgba,vflip,scale=w='2*round((1.000000)*480.000/2)':h='2*round((1.000000)*480.000/2)':"
            "eval=frame,rotate=a='((0.000000+45.000000*(" + p + ")))*PI/180':ow=2202:oh=2202:"
            "fillcolor=0x00000000[oimg0];"
            "[lay0][oimg0]overlay=x='(0.5+(0.000000))*1920-overlay_w/2':y='(0.5+(0.000000))*1080-overlay_h/2':"
            "eval=frame:eof_action=pass:enable='between(t\\,0.000\\,2.000)'[ovel_out0];"
            "[2:v]format=rgba,scale=w='2*round((1.000000)*1920/2)':h='2*round((1.000000)*1080/2)':eval=frame[oimg1];"
            "[ovel_out0][oimg1]overlay=x='(0.5+(0.000000))*1920-overlay_w/2':y='(0.5+(0.000000))*1080-overlay_h/2':"
            "eval=frame:eof_action=pass:enable='between(t\\,1.000\\,2.000)'[ovel_out1]");
  // Elements chain in the given order on labels ovel_out<index>, and the last label is returned
  // for the next stage.
  EXPECT_EQ(got->second, "[ovel_out1]");
  const std::vector<std::string> want{
      "-i", "base",
      "-f", "image2", "-pattern_type", "none", "-loop", "1", "-t", "6.000", "-threads", "1", "-i", "file:" + (dir / "ovel0.png").native(),
      "-f", "image2", "-pattern_type", "none", "-loop", "1", "-t", "6.000", "-threads", "1", "-i", "file:" + (dir / "ovel1.png").native()};
  EXPECT_EQ(args, want);
}

// Each failure returns its own message and leaves earlier pictures in place. Elements are decoded,
// checked and written one at a time, so the first good element is already on disk when the second
// fails.
TEST(OverlayElements, FailuresCarryTheirOwnTexts) {
  const std::string x = test::base64(test::picture_bytes("color=c=red:s=2x2"));
  const std::string y = test::base64(test::picture_bytes("color=c=blue:s=2x2"));
  {
    test::TempDir parent;
    // The work folder's parent does not exist, so creating the folder fails and the message
    // carries the OS error text.
    ExportWorkFolder work(parent / "missing");
    std::vector<std::string> args;
    InputList inputs(args);
    const auto got = build_overlay_elements(inputs, "[vseq]", std::vector{element(x, 0)}, kHD, 2, work);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "overlay-el dir failed: No such file or directory (os error 2)");
  }
  {
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    std::vector<std::string> args;
    InputList inputs(args);
    const auto got = build_overlay_elements(
        inputs, "[vseq]", std::vector{element(x, 0), element("no=pe", 1)}, kHD, 2, work);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "overlay element PNG decode failed");
    EXPECT_EQ(test::names_in(*work.path()), std::vector<std::string>{"ovel0.png"});
  }
  {
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    // get() creates the folder, and a directory already named ovel1.png makes the second write
    // fail. By then ovel0.png has been written byte for byte.
    fs::create_directory(*work.get() / "ovel1.png");
    std::vector<std::string> args;
    InputList inputs(args);
    const auto got = build_overlay_elements(
        inputs, "[vseq]", std::vector{element(x, 0), element(y, 1)}, kHD, 2, work);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "overlay-el write failed: Is a directory (os error 21)");
    EXPECT_EQ(test::slurp(*work.path() / "ovel0.png"), *decode_base64_picture(x));
  }
  {
    // Checked before it is written: FFmpeg never sees the picture.
    test::TempDir parent;
    ExportWorkFolder work(parent.path());
    std::vector<std::string> args;
    InputList inputs(args);
    const auto got = build_overlay_elements(
        inputs, "[vseq]", std::vector{element(x, 0), element(test::base64("GIF89a"), 1)}, kHD, 2, work);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "overlay element PNG refused: not a PNG (no PNG signature)");
    EXPECT_EQ(test::names_in(*work.path()), std::vector<std::string>{"ovel0.png"});
  }
}

// The work folder is made lazily: path() is empty until get() creates a "vx-export-" directory,
// with a suffix longer than five characters and mode 0700, under the parent. Two folders on one
// parent get different directories. remove() deletes the folder with its contents and empties
// path(). The destructor removes a folder that was never removed.
TEST(ExportWorkFolder, PrivateFreshReusedAndRemoved) {
  test::TempDir parent;
  fs::path made;
  {
    ExportWorkFolder a(parent.path());
    ExportWorkFolder b(parent.path());
    EXPECT_FALSE(a.path());
    const auto first = a.get();
    ASSERT_TRUE(first);
    made = *first;
    EXPECT_EQ(made.parent_path(), parent.path());
    EXPECT_EQ(made.filename().native().rfind("vx-export-", 0), 0u);
    EXPECT_GT(made.filename().native().size(), std::string("vx-export-").size() + 5);
    struct stat st{};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(*a.get(), made);       // later writers reuse it
    EXPECT_NE(*b.get(), made);       // another job gets its own
    // A file inside makes the folder non-empty, so the removal below has to delete contents too.
    std::ofstream(made / "x.txt") << "x";
    ASSERT_TRUE(a.remove());
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(a.path());
    made = *b.get();
  }
  // The destructor removes what remove() was not asked to.
  EXPECT_FALSE(fs::exists(made));
}

// A blue 320×180 base with a red portrait layer and a green square element.
class LayersOnFFmpeg : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory. The frame is 320x180 at 10 fps, so a frame index
  // is the time in seconds times 10.
  test::TempDir dir;
  const Frame f{320, 180, 10};

  // Renders one frame of a lavfi source into dir/name. -update 1 writes to exactly that name, so a
  // "%d" in it stays literal. A failed run is recorded, but the path is still returned.
  std::string picture(const char* name, const char* lavfi) {
    const auto p = dir / name;
    const auto r = test::run_ffmpeg({"-f", "lavfi", "-i", lavfi, "-frames:v", "1", "-update", "1",
                                     "file:" + p.native()});
    EXPECT_EQ(r.code, 0) << r.err;
    return p.native();
  }

  test::Frames render(const std::vector<RenderSegment>& layers, const std::vector<OverlayEl>& els) {
    return render(layers, els, f);
  }
  // The same on a blue base of the frame `f`; `graph` receives the graph.
  test::Frames render(const std::vector<RenderSegment>& layers, const std::vector<OverlayEl>& els,
                      const Frame& f, std::string* graph_out = nullptr) {
    // The base is input 0: 3 s of blue at 10 fps in the frame's size, turned to yuv420p as [vseq].
    // Layers and then the z-sorted elements, each 3 s long, chain onto the previous label. The
    // result is encoded losslessly (ffv1, rgb24) and decoded back to RGB frames.
    std::vector<std::string> args;
    InputList inputs(args);
    const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    inputs.add({"-f", "lavfi", "-t", "3", "-i", "color=c=blue:s=" + size + ":r=10"});
    std::string graph = "[0:v]format=yuv420p[vseq]";
    std::string label = "[vseq]";
    if (!layers.empty()) {
      auto [chains, out] = build_video_layers(inputs, label, layers, f);
      graph += ";" + chains;
      label = out;
    }
    // The work folder lives until this function returns, which is after FFmpeg has read the
    // element pictures.
    ExportWorkFolder work(dir.path());
    if (!els.empty()) {
      auto got = build_overlay_elements(inputs, label, sort_overlay_elements_by_z(els), f, 3, work);
      EXPECT_TRUE(got) << got.error();
      // On an element failure no frames come back, and the callers' frame-count assertions then
      // fail.
      if (!got) return {};
      graph += ";" + got->first;
      label = got->second;
    }
    const auto out = dir / "out.mkv";
    const auto r = test::run_graph(dir.path(), args, graph, label,
                                   {"-t", "3", "-c:v", "ffv1", "-pix_fmt", "rgb24", "file:" + out.native()});
    EXPECT_EQ(r.code, 0) << r.err << graph;
    if (graph_out) *graph_out = graph;
    return test::decode_rgb(out, static_cast<int>(f.width), static_cast<int>(f.height));
  }
};

enum class Hue { red, green, blue, other };
Hue hue(const test::Frames& fr, double t, int x, int y) {
  const auto* p = fr.at(static_cast<std::size_t>(t * 10), x, y);
  const auto hi = [](std::uint8_t v) { return v > 160; };
  const auto lo = [](std::uint8_t v) { return v < 90; };
  if (hi(p[0]) && lo(p[1]) && lo(p[2])) return Hue::red;
  if (lo(p[0]) && hi(p[1]) && lo(p[2])) return Hue::green;
  if (lo(p[0]) && lo(p[1]) && hi(p[2])) return Hue::blue;
  return Hue::other;
}

TEST_F(LayersOnFFmpeg, PlacedWhereAndWhenAndTransparentAroundThePicture) {
  // The name holds a space and "%d", so the layer input must open it as a literal file.
  const std::string red = picture("red tall%d.png", "color=c=red:s=36x64");
  const std::string green = test::slurp(picture("green.png", "color=c=0x00ff00:s=16x16"));
  // Half size, centred at x = 240: the red picture covers x 215..265, y 45..135; its margins
  // are transparent. A vignette and a look must not make them opaque.
  const auto l = with(layer(1, 1, red), [](auto& s) {
    s.isImage = true;
    s.transform = transform(0.5, 0.25, 0);
    s.colorLook = "warm";
    s.effects = Effects{0.5, 0, 0};
  });
  // A 32 px square centred at (80, 90), from 0.5 to 1.5 s.
  const auto e = with(element(test::base64(green), 0, 0.5, 1), [](auto& el) {
    el.baseFrac = 0.1;
    el.transform = transform(1, -0.25, 0);
  });
  // The layer is drawn from 1 to 2 s and the element from 0.5 to 1.5 s.
  const auto fr = render({l}, {e});
  ASSERT_GE(fr.count(), 30u);
  // At 0.2 s neither is drawn. At 1.2 s both are drawn, yet the layer's margin and the spot 20 px
  // below the element's centre, outside its 16 px half-size, are still blue. At 1.7 s only the
  // layer remains, and at 2.5 s neither does.
  EXPECT_EQ(hue(fr, 0.2, 240, 90), Hue::blue);
  EXPECT_EQ(hue(fr, 0.2, 80, 90), Hue::blue);
  EXPECT_EQ(hue(fr, 1.2, 240, 90), Hue::red);
  EXPECT_EQ(hue(fr, 1.2, 180, 90), Hue::blue);  // the layer's transparent margin
  EXPECT_EQ(hue(fr, 1.2, 240, 30), Hue::blue);
  EXPECT_EQ(hue(fr, 1.2, 80, 90), Hue::green);
  EXPECT_EQ(hue(fr, 1.2, 80, 110), Hue::blue);
  EXPECT_EQ(hue(fr, 1.7, 240, 90), Hue::red);
  EXPECT_EQ(hue(fr, 1.7, 80, 90), Hue::blue);
  EXPECT_EQ(hue(fr, 2.5, 240, 90), Hue::blue);
}

TEST_F(LayersOnFFmpeg, RotatedLayerAndElement) {
  const std::string red = picture("red.png", "color=c=red:s=36x64");
  const std::string green = test::slurp(picture("green.png", "color=c=0x00ff00:s=16x16"));
  // Turned a quarter: the red band lies across, x 195..285 and y 65..115.
  const auto l = with(layer(0, 3, red), [](auto& s) {
    s.isImage = true;
    s.transform = transform(0.5, 0.25, 0, 90);
  });
  // The 32 px square turned 45 degrees: a diamond reaching 22 px from its centre (80, 90).
  const auto e = with(element(test::base64(green), 0, 0, 3), [](auto& el) {
    el.baseFrac = 0.1;
    el.transform = transform(1, -0.25, 0, 45);
  });
  const auto fr = render({l}, {e});
  ASSERT_GE(fr.count(), 20u);
  // Left of the band's middle, x = 200, is red; above it, y = 55 < 65, is blue. The diamond
  // reaches about 16√2 ≈ 22.6 px along its axes. So 19 px right of centre is inside, while (13,
  // 13) off centre, at |13|+|13| = 26 > 22.6, falls outside.
  EXPECT_EQ(hue(fr, 1, 200, 90), Hue::red);
  EXPECT_EQ(hue(fr, 1, 240, 55), Hue::blue);
  EXPECT_EQ(hue(fr, 1, 80 + 19, 90), Hue::green);
  EXPECT_EQ(hue(fr, 1, 80 + 13, 90 + 13), Hue::blue);
  EXPECT_EQ(hue(fr, 1, 80, 90), Hue::green);
}

// Layers and elements enlarged past the frame are drawn as the part the frame shows: the render
// matches the whole enlarged picture's (drawn at a frame small enough for that) up to the
// resampling at the cut.
TEST_F(LayersOnFFmpeg, EnlargedPicturesAreCutAndLookAsWhole) {
  const Frame small{160, 90, 10};
  const auto clip = dir / "layer.mkv";
  // Soft pictures: the cut lands within a pixel of the whole picture's place, which on hard
  // edges alone would read as the full step.
  test::make_clip(clip, "testsrc2=s=160x90:r=10,gblur=sigma=2", 3);
  const std::string detail = test::base64(test::picture_bytes("testsrc2=s=64x48,gblur=sigma=1"));
  // Copies a transform and gives it an animation towards `to` over dur seconds with the named
  // easing.
  const auto animated = [](RenderTransform t, TransformTo to, std::string easing, double dur) {
    t.anim = TransformAnim{to, std::move(easing), dur};
    return t;
  };
  const struct {
    const char* name;
    std::vector<RenderSegment> layers;
    std::vector<OverlayEl> elements;
    bool pieces;  // an animation that needs more than one cut
  } cases[] = {
      {"layer at scale 6, turned", {with(layer(0, 3, clip.native()), [](auto& l) {
         l.transform = transform(6, 0.1, -0.05, 20);
       })}, {}, false},
      {"layer zooming from 2 to 8, moving and turning",
       {with(layer(0.5, 2.5, clip.native()), [&](auto& l) {
         l.transform = animated(transform(2, 0, 0), TransformTo{8, 0.3, 0.1, 45, {}}, "ease-in-out", 2);
       })}, {}, true},
      {"stretched element at scale 12, off centre", {}, {with(element(detail, 0, 0, 3), [](auto& e) {
         e.transform = transform(12, -0.2, 0.1);
       })}, false},
      {"flipped square element at scale 5, turned", {}, {with(element(detail, 0, 0, 3), [](auto& e) {
         e.baseFrac = 0.5;
         e.transform = transform(5, 0.1, 0, -30);
         e.transform.flipH = e.transform.flipV = true;
       })}, false},
      {"square element zooming from 2 to 30 while it turns", {},
       {with(element(detail, 0, 0.2, 2.8), [&](auto& e) {
         e.baseFrac = 0.5;
         e.transform = animated(transform(2, 0.05, 0, 10), TransformTo{30, -0.05, 0.05, 80, {}}, "ease-in", 2.5);
       })}, true},
      {"square element zooming from 1 to 50 while it turns", {},
       {with(element(detail, 0, 0, 3), [&](auto& e) {
         e.baseFrac = 0.5;
         e.transform = animated(transform(1, 0.05, -0.05, 20), TransformTo{50, -0.05, 0.05, 50, {}}, "ease-in-out", 2);
       })}, true},
  };
  // Each case renders twice on the 160x90 frame. The cut render's graph must contain crop=, and
  // split= only when an animation needs several cuts. The uncut render is the reference. The
  // frames must differ by less than 2 on average and by less than 64 at any point.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string graph;
    const test::Frames cut = render(c.layers, c.elements, small, &graph);
    EXPECT_NE(graph.find("crop="), std::string::npos) << graph;
    EXPECT_EQ(graph.find("split=") != std::string::npos, c.pieces)
        << graph;
    Frame whole = small;
    whole.cut = false;
    const test::Frames reference = render(c.layers, c.elements, whole);
    // 3 s at 10 fps gives the 30 frames compared.
    ASSERT_EQ(cut.count(), 30u);
    const test::Difference d = test::difference(cut, reference);
    std::cout << c.name << ": mean " << d.mean << ", max " << d.max << "\n";
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.max, 64);
  }
}

// add_picture_input takes a path, a length in seconds and an optional frame rate. Each picture
// goes through image2 with pattern_type none, looped and cut to its length. A name ending in GIF,
// in either case, also forces the gif decoder. A negative length becomes 0.000, and without a
// frame rate no -r is added.
TEST(PictureInput, ImageDemuxerWithoutPatternsAndGifDecoder) {
  std::vector<std::string> args;
  InputList inputs(args);
  add_picture_input(inputs, "/p/a%d.png", 2, 30);
  add_picture_input(inputs, "/p/still.GIF", -1, std::nullopt);
  const std::vector<std::string> want{
      "-f", "image2", "-pattern_type", "none", "-loop", "1", "-t", "2.000", "-r", "30", "-threads", "1", "-i", "file:/p/a%d.png",
      "-f", "image2", "-pattern_type", "none", "-c:v", "gif", "-loop", "1", "-t", "0.000", "-threads", "1", "-i",
      "file:/p/still.GIF"};
  EXPECT_EQ(args, want);
}

// A "%" in a picture's name and a GIF still both reach FFmpeg as the one file they name.
TEST_F(LayersOnFFmpeg, PercentNamesAndGifStillsOpen) {
  const std::string gif = (dir / "a%03d still.gif").native();
  // The GIF gets three frames under a "%03d" name, so it must still open as the one file named.
  ASSERT_EQ(test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=36x64", "-frames:v", "3",
                              "-update", "1", "file:" + gif})
                .code,
            0);
  const std::string png = picture("b%d.png", "color=c=red:s=36x64");
  for (const std::string& p : {gif, png}) {
    SCOPED_TRACE(p);
    // With no transform, the 36x64 picture fits 180 px high and about 101 px wide, centred. So x =
    // 160 is red and x = 20 is blue.
    const auto l = with(layer(0, 3, p), [](auto& s) { s.isImage = true; });
    const auto fr = render({l}, {});
    ASSERT_GE(fr.count(), 20u);
    EXPECT_EQ(hue(fr, 1, 160, 90), Hue::red);
    EXPECT_EQ(hue(fr, 1, 20, 90), Hue::blue);
  }
}

}  // namespace
}  // namespace vx::exporter
