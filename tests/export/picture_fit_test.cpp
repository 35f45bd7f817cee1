// Pictures larger than they are drawn: which inputs are noted with which drawn size, how their
// size is read, and on the real FFmpeg that a picture brought to size looks as it did.
#include "export/picture_fit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

#include "export/job.hpp"
#include "export/timeline.hpp"
#include "ffmpeg.hpp"
#include "support/dispatch.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::exporter {
namespace {

namespace fs = std::filesystem;

RenderSegment clip(std::string path, double at, double dur, bool image) {
  RenderSegment s;
  s.sourcePath = std::move(path);
  s.atSec = at;
  s.durSec = dur;
  s.isImage = image;
  return s;
}

OverlayEl element(double scale, double baseFrac, std::optional<double> to_scale = std::nullopt) {
  OverlayEl e;
  e.png = test::base64(test::zero_png(4, 4));
  e.transform.scale = scale;
  if (to_scale) {
    TransformAnim a;
    a.to.scale = *to_scale;
    a.durSec = 1;
    e.transform.anim = a;
  }
  e.durSec = 2;
  e.baseFrac = baseFrac;
  return e;
}

bool same(const DrawnSize& a, const DrawnSize& b) {
  return a.width == b.width && a.height == b.height && a.fit == b.fit && a.rgba == b.rgba;
}

// Each kind of picture is noted with the size of the first scale the graph gives it, and with
// the exact arguments it was added with; video clips are not pictures.
TEST(PictureFit, EveryPictureIsNotedWithTheSizeItIsDrawnAt) {
  const test::TempDir dir;
  const struct {
    const char* name;
    std::function<void(RenderManifest&)> change;
    DrawnSize drawn;
  } cases[] = {
      {"a main-track picture", [](RenderManifest& m) { m.video[1].isImage = true; },
       {320, 240, true, false, {}}},
      {"a layer picture", [](RenderManifest& m) { m.videoLayers = {clip("/p/l.png", 0, 1, true)}; },
       {320, 240, true, true, {}}},
      {"an element stretched to the frame at a quarter",
       [](RenderManifest& m) { m.overlayElements = {element(0.25, 1)}; }, {80, 60, false, true, {}}},
      {"an element as a square of a fifth of the width",
       [](RenderManifest& m) { m.overlayElements = {element(1, 0.2)}; }, {64, 64, false, true, {}}},
      {"an element that grows: its largest size",
       [](RenderManifest& m) { m.overlayElements = {element(0.5, 1, 1.5)}; }, {480, 360, false, true, {}}},
      {"an element that shrinks: its first size",
       [](RenderManifest& m) { m.overlayElements = {element(0.75, 0.1, 0.25)}; }, {24, 24, false, true, {}}},
      {"an element whose side rounds up to even",
       [](RenderManifest& m) { m.overlayElements = {element(0.5, 1)}; }, {160, 120, false, true, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderManifest m;
    m.version = 1;
    m.output = {"/exports/out.mp4", 320, 240, 10};
    m.durationSec = 2;
    m.video = {clip("/v/a.mp4", 0, 1, false), clip("/v/b.png", 1, 1, false)};
    c.change(m);
    ExportWorkFolder work(dir.path());
    auto built = export_inputs(m, Preparation{}, work);
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->pictures.size(), 1u);
    const PictureUse& use = built->pictures[0];
    EXPECT_TRUE(same(use.drawn, c.drawn))
        << use.drawn.width << "x" << use.drawn.height << " fit " << use.drawn.fit;
    const std::vector<std::string> added(built->args.begin() + static_cast<std::ptrdiff_t>(use.first_arg),
                                         built->args.begin() + static_cast<std::ptrdiff_t>(use.first_arg + use.arg_count));
    EXPECT_EQ(added, picture_input_args(use.path, use.seconds, use.fps));
    EXPECT_EQ(built->args, export_arguments(m, Preparation{}, work).value());
  }
}

TEST(PictureFit, LargerInEitherDirectionAndTheFilterOfEachKind) {
  const DrawnSize stretched{80, 60, false, true, {}}, fitted{320, 240, true, false, {}};
  EXPECT_FALSE(larger_than_drawn({80, 60}, stretched));
  EXPECT_FALSE(larger_than_drawn({4, 4}, stretched));
  EXPECT_TRUE(larger_than_drawn({81, 2}, stretched));
  EXPECT_TRUE(larger_than_drawn({2, 61}, stretched));
  EXPECT_TRUE(larger_than_drawn({8192, 8192}, fitted));
  EXPECT_EQ(fit_filter(stretched), "scale=80:60,format=rgba");
  EXPECT_EQ(fit_filter(fitted), "scale=320:240:force_original_aspect_ratio=decrease");
  const PictureUse gif{0, 0, "/p/still.GIF", 2, 30, fitted};
  const std::vector<std::string> want = {
      "-y", "-hide_banner", "-loglevel", "error", "-f", "image2", "-pattern_type", "none", "-c:v",
      "gif", "-threads", "1", "-i", "file:/p/still.GIF", "-frames:v", "1", "-filter_threads", "1",
      "-vf", "scale=320:240:force_original_aspect_ratio=decrease", "-threads", "1", "-f", "image2",
      "-update", "1", "-c:v", "png", "file:/w/fit0.png"};
  EXPECT_EQ(fit_arguments(gif, "/w/fit0.png"), want);
}

TEST(PictureFit, TheSizeComesFromTheVideoStreamLine) {
  const struct {
    std::string report;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } cases[] = {
      {"Input #0, image2, from 'file:/p/a.jpg':\n  Duration: 00:00:00.04, start: 0.000000\n"
       "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 8000x6000 "
       "[SAR 1:1 DAR 4:3], 25 fps, 25 tbr, 25 tbn\n",
       std::pair{8000u, 6000u}},
      {"  Stream #0:0: Video: png (PNG  / 0x20474E50), rgba(pc), 640x480, 25 tbr, 25 tbn\n",
       std::pair{640u, 480u}},
      {"  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n", std::nullopt},
      {"file:/p/x.png: Invalid data found when processing input\n", std::nullopt},
      {"  Stream #0:0: Video: webp, none, 25 tbr\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const auto got = report_picture_size(c.report);
    ASSERT_EQ(got.has_value(), c.size.has_value());
    if (got) {
      EXPECT_EQ(got->width, c.size->first);
      EXPECT_EQ(got->height, c.size->second);
    }
  }
}

// Four quadrants, red, blue, green and white.
std::string quadrants(int w, int h) {
  const std::string hw = std::to_string(w / 2), hh = std::to_string(h / 2);
  return test::picture_bytes("color=c=red:s=" + std::to_string(w) + "x" + std::to_string(h) +
                             ",drawbox=x=" + hw + ":y=0:w=" + hw + ":h=" + hh + ":c=blue:t=fill" +
                             ",drawbox=x=0:y=" + hh + ":w=" + hw + ":h=" + hh + ":c=green:t=fill" +
                             ",drawbox=x=" + hw + ":y=" + hh + ":w=" + hw + ":h=" + hh +
                             ":c=white:t=fill,format=rgba");
}

// An element of 1600 × 1600 drawn at 80 × 46 is read from its copy at that size, a picture
// drawn at its own size or larger keeps its arguments, and both render the same picture; so do
// a main-track picture and a JPEG layer larger than the frame.
TEST(PictureFitOnFFmpeg, APictureBroughtToSizeKeepsItsLook) {
  const test::TempDir root;
  test::Harness h(root.path());
  const fs::path media = root / "media";
  fs::create_directories(media);
  const fs::path src = media / "src.mp4";
  test::make_clip(src, "color=c=black:s=160x90:r=10", 1);
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(media / name, std::ios::binary) << bytes;
    return (media / name).native();
  };
  const std::string big_jpg = write("big.jpg", test::picture_bytes("color=c=blue:s=1280x720", ".jpg"));
  const std::string big_png = write("big.png", quadrants(640, 360));

  const auto manifest = [&](const std::string& element_png, const std::string& main_picture) {
    RenderManifest m;
    m.version = 1;
    m.output = {(root / "out.mkv").native(), 160, 90, 10};
    m.durationSec = 2;
    m.video = {clip(src.native(), 0, 1, false), clip(main_picture, 1, 1, true)};
    m.videoLayers = {clip(big_jpg, 0, 1, true)};
    m.videoLayers[0].transform = RenderTransform{};
    m.videoLayers[0].transform->scale = 0.25;
    m.videoLayers[0].transform->x = -0.3;
    OverlayEl el = element(0.5, 1);
    el.png = test::base64(element_png);
    el.transform.x = 0.2;
    el.durSec = 1;
    m.overlayElements = {el};
    return m;
  };
  const auto render = [&](const RenderManifest& m, std::vector<std::string>& args) {
    ExportWorkFolder work(root / "tmp");
    auto claim = ExportClaim::take(h.proc);
    EXPECT_TRUE(claim);
    auto ready = prepare_export(h.app, m, work, *claim);
    EXPECT_TRUE(ready && *ready) << (ready ? "cancelled" : ready.error());
    if (!ready || !*ready) return test::Frames{};
    args = (*ready)->args;
    RunPlan plan{args, m.durationSec, m.output.path, &work, &(*ready)->target};
    auto r = run_export_ffmpeg(h.app, *claim, plan);
    EXPECT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(work.planned()));
    return test::decode_rgb(m.output.path, 160, 90);
  };
  const auto reads = [](const std::vector<std::string>& args, const std::string& name) {
    return std::count_if(args.begin(), args.end(),
                         [&](const std::string& a) { return a.ends_with("/" + name); });
  };

  std::vector<std::string> big_args, small_args;
  const test::Frames big = render(manifest(quadrants(1600, 1600), big_png), big_args);
  EXPECT_EQ(reads(big_args, "fit0.png"), 1);  // the main-track picture
  EXPECT_EQ(reads(big_args, "fit1.png"), 1);  // the layer
  EXPECT_EQ(reads(big_args, "fit2.png"), 1);  // the element
  EXPECT_EQ(reads(big_args, "ovel0.png"), 0);

  // Drawn at its own size and smaller than the frame: nothing to do, the arguments as built.
  const std::string small_png = write("small.png", quadrants(160, 90));
  RenderManifest small_m = manifest(quadrants(80, 46), small_png);
  small_m.videoLayers.clear();
  const test::Frames small = render(small_m, small_args);
  EXPECT_EQ(reads(small_args, "fit0.png") + reads(small_args, "fit1.png"), 0);
  EXPECT_EQ(reads(small_args, "ovel0.png"), 1);
  EXPECT_EQ(std::count(small_args.begin(), small_args.end(), "file:" + small_png), 1);

  ASSERT_EQ(big.count(), 20u);
  ASSERT_EQ(small.count(), 20u);
  // The element (centre 112, 45; 80 × 46) in frame 5, the main-track picture in frame 15.
  // Pictures no larger than drawn keep their arguments (the whole list is pinned above for
  // a list without elements).
  const struct {
    std::size_t frame;
    int x, y;
  } spots[] = {{5, 92, 33}, {5, 132, 33}, {5, 92, 57}, {5, 132, 57},
               {15, 40, 22}, {15, 120, 22}, {15, 40, 67}, {15, 120, 67}};
  for (const auto& s : spots) {
    SCOPED_TRACE(testing::Message() << "frame " << s.frame << " at " << s.x << "," << s.y);
    const std::uint8_t* a = big.at(s.frame, s.x, s.y);
    const std::uint8_t* b = small.at(s.frame, s.x, s.y);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(a[ch], b[ch], 12);
    EXPECT_TRUE(a[0] > 100 || a[1] > 100 || a[2] > 100);  // a quadrant's colour, not black
  }
  // The layer: blue left of the centre in the frames with the large picture.
  const std::uint8_t* layer = big.at(5, 32, 45);
  EXPECT_GT(layer[2], 180);
  EXPECT_LT(layer[0], 70);
}

// An element enlarged past the frame is drawn from a part of its picture only: the pass writes
// just that part (from the picture itself when it is no larger than drawn, from the picture
// brought to its drawn size when it is larger), and the graph draws the same frames from that
// copy as from the original where no pass ran.
TEST(PictureFitOnFFmpeg, AnElementDrawnCutIsPassedAsThePartItDrawsFrom) {
  const test::TempDir root;
  test::Harness h(root.path());
  const fs::path src = root / "src.mp4";
  test::make_clip(src, "color=c=black:s=160x90:r=10", 1);
  RenderManifest m;
  m.version = 1;
  m.output = {(root / "out.mkv").native(), 160, 90, 10};
  m.durationSec = 1;
  m.video = {clip(src.native(), 0, 1, false)};
  // 64 × 48 drawn 1920 × 1080, and 2400 × 1600 drawn 1920 × 1080 (a turned square of 80 px at
  // scale 12, off centre).
  OverlayEl small = element(12, 1);
  small.png = test::base64(test::picture_bytes("testsrc2=s=64x48,gblur=sigma=1"));
  small.transform.x = 0.1;
  small.durSec = 1;
  OverlayEl large = element(12, 0.5);
  large.png = test::base64(test::picture_bytes("testsrc2=s=2400x1600,gblur=sigma=20"));
  large.transform.x = -0.2;
  large.transform.rotation = 20;
  large.durSec = 1;
  m.overlayElements = {small, large};

  ExportWorkFolder work(root / "tmp");
  std::optional<Result<ExportClaim>> claim(ExportClaim::take(h.proc));
  ASSERT_TRUE(*claim);
  auto ready = prepare_export(h.app, m, work, **claim);
  ASSERT_TRUE(ready && *ready) << (ready ? "cancelled" : ready.error());
  std::vector<std::string> copied = (*ready)->args;
  const fs::path dir = *work.get();
  // Each copy is the part the graph's first crop names, and smaller than what it was cut from.
  const std::string graph = copied[static_cast<std::size_t>(
      std::find(copied.begin(), copied.end(), "-filter_complex") - copied.begin() + 1)];
  const std::regex part_crop(R"(\[(\d+):v\][^\[;]*?crop=(\d+):(\d+):x='min\()");
  std::map<std::string, PngSize> parts;
  for (auto it = std::sregex_iterator(graph.begin(), graph.end(), part_crop); it != std::sregex_iterator(); ++it)
    parts[(*it)[1]] = PngSize{static_cast<std::uint32_t>(std::stoul((*it)[2])),
                              static_cast<std::uint32_t>(std::stoul((*it)[3]))};
  ASSERT_EQ(parts.size(), 2u) << graph;
  std::vector<std::string> originals = copied;
  for (const auto& [name, whole] : {std::pair{"fit0.png", PngSize{64, 48}},
                                    std::pair{"fit1.png", PngSize{1920, 1080}}}) {
    SCOPED_TRACE(name);
    const auto size = png_header_size((dir / name).native());
    ASSERT_TRUE(size);
    EXPECT_LT(std::uint64_t{size->width} * size->height, std::uint64_t{whole.width} * whole.height / 2);
    bool named = false;
    for (const auto& [input, part] : parts) named |= part.width == size->width && part.height == size->height;
    EXPECT_TRUE(named) << size->width << "x" << size->height << " in " << graph;
    // Where no pass ran, the graph reads the element's own picture.
    const std::string original = std::string(name) == "fit0.png" ? "ovel0.png" : "ovel1.png";
    auto at = std::find(originals.begin(), originals.end(), "file:" + (dir / name).native());
    ASSERT_NE(at, originals.end());
    *at = "file:" + (dir / original).native();
  }
  // A run removes the work folder: the pictures are kept apart for both runs.
  const fs::path kept = root / "kept";
  fs::create_directories(kept);
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".png") fs::copy_file(entry.path(), kept / entry.path().filename());
  for (auto* args : {&originals, &copied})
    for (std::string& a : *args)
      if (a.starts_with("file:" + dir.native() + "/")) a = "file:" + (kept / fs::path(a).filename()).native();
  const auto run = [&](const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> with_out = args;
    RunPlan plan{with_out, m.durationSec, out.native(), &work, &(*ready)->target};
    // A run gives up its claim when it ends.
    auto own = ExportClaim::take(h.proc);
    EXPECT_TRUE(own);
    if (!own) return test::Frames{};
    auto r = run_export_ffmpeg(h.app, *own, plan);
    EXPECT_TRUE(r) << r.error();
    return test::decode_rgb(out, 160, 90);
  };
  claim.reset();
  const test::Frames from_originals = run(originals, m.output.path);
  const test::Frames from_copies = run(copied, m.output.path);
  ASSERT_EQ(from_copies.count(), 10u);
  ASSERT_EQ(from_originals.count(), 10u);
  const test::Difference d = test::difference(from_copies, from_originals);
  std::cout << "copies against originals: mean " << d.mean << ", max " << d.max << "\n";
  EXPECT_LT(d.mean, 0.5);
  EXPECT_LT(d.max, 24);
  // Both elements show: the small one right of the centre, the large one left of it.
  for (int x : {96, 48}) {
    const std::uint8_t* p = from_copies.at(5, x, 45);
    EXPECT_GT(p[0] + p[1] + p[2], 60) << x;
  }
}

}  // namespace
}  // namespace vx::exporter
