// What an export costs in memory, on the real FFmpeg: huge pictures drawn small are read at
// their drawn size, an export over its memory limit fails with FFmpeg's own allocation error
// and leaves nothing behind, a 4K export with a transition, text and a picture stays within
// 4 GiB, and every manifest at the documented bounds renders on a machine of 6 GiB. These runs
// hold gigabytes, so they run one at a time (RUN_SERIAL).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include "export/job.hpp"
#include "export/run.hpp"
#include "ffmpeg.hpp"
#include "json/read.hpp"
#include "memory_cases.hpp"
#include "platform/memory.hpp"
#include "support/dispatch.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class ExportMemory : public ::testing::Test {
 public:
  TempDir root;
  Harness h{root.path()};
  fs::path media = root / "media";
  fs::path out_dir = root / "out";

  void SetUp() override {
    fs::create_directories(media);
    fs::create_directories(out_dir);
  }

  json::Value manifest(const fs::path& out, std::uint32_t w, std::uint32_t hgt, double duration,
                       json::Value video) const {
    json::Value m = plain_manifest(w, hgt, 10, duration, std::move(video));
    m["output"]["path"] = out.native();
    return m;
  }
  static json::Value clip(const fs::path& src, double at, double dur) {
    return clip_entry(src, at, dur);
  }
  static json::Value element(const std::string& png, double x, double y) {
    return {{"png", base64(png)},
            {"transform", {{"scale", 1}, {"x", x}, {"y", y}, {"rotation", 0}}},
            {"atSec", 0},
            {"durSec", 2},
            {"z", 0},
            {"baseFrac", 0.1}};
  }

  // The job's preparation and run, the run under `limit`.
  Result<exporter::ExportResult> export_under(const json::Value& j, std::uint64_t limit) {
    auto m = json::read_value<exporter::RenderManifest>(*json::parse(j.dump()));
    EXPECT_TRUE(m) << m.error();
    exporter::ExportWorkFolder work(root / "tmp");
    auto claim = exporter::ExportClaim::take(h.proc);
    EXPECT_TRUE(claim);
    auto args = exporter::prepare_export(h.app, *m, work, *claim);
    if (!args) return fail(std::move(args.error()));
    EXPECT_TRUE(*args);
    exporter::RunPlan plan{(*args)->args, m->durationSec, m->output.path, &work, &(*args)->target};
    plan.memory_limit = limit;
    return exporter::run_export_ffmpeg(h.app, *claim, plan);
  }

  // Exports `j` to "v.mp4" under `limit`: its 20 frames at 320 × 240, nothing left behind.
  Frames rendered_under(const json::Value& j, std::uint64_t limit) {
    const fs::path out = out_dir / "v.mp4";
    auto r = export_under(j, limit);
    EXPECT_TRUE(r) << r.error();
    if (!r) return {};
    EXPECT_EQ(r->outputPath, out.native());
    expect_clean({"v.mp4"});
    int frames = 0;
    probe_frames(out, &frames);
    EXPECT_EQ(frames, 20);
    return decode_rgb(out, 320, 240);
  }

  void expect_clean(std::vector<std::string> outputs) const {
    EXPECT_EQ(names_in(root / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(names_in(out_dir), outputs);
  }
};

// The largest resident size of a child of this test so far, in MiB.
double children_peak_mib() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Four 8192 × 8192 elements drawn as small squares: each is brought to its drawn size first, so
// the run itself fits in 1 GiB, which one of them read at full size exceeds several times.
TEST_F(ExportMemory, FourHugeElementsDrawnSmallRenderInOneGiB) {
  const fs::path src = media / "src.mp4";
  make_clip(src, "color=c=blue:s=320x240:r=10", 2);
  const std::string huge = zero_png(8192, 8192);
  const fs::path out = out_dir / "v.mp4";
  json::Value m = manifest(out, 320, 240, 2, json::Value::array({clip(src, 0, 2)}));
  for (double x : {-0.3, -0.1, 0.1, 0.3}) m["overlayElements"].push_back(element(huge, x, 0));

  const Frames f = rendered_under(m, 1024 * kMiB);
  ASSERT_EQ(f.count(), 20u);
  // Transparent elements over blue: the picture stays blue where they are drawn.
  const std::uint8_t* p = f.at(10, 64, 120);
  EXPECT_GT(p[2], 180);
  EXPECT_LT(p[0], 70);
  std::cout << "children's peak resident size: " << children_peak_mib() << " MiB\n";
}

// Below what the export needs, FFmpeg's own allocation fails: the run ends with its text (so
// FFmpeg ended itself, nothing killed it), the work folder and the hidden output are gone and
// the earlier file stays.
TEST_F(ExportMemory, AnExportOverItsLimitFailsWithFfmpegsAllocationError) {
  const fs::path src = media / "src.mp4";
  make_clip(src, "testsrc2=s=320x180:r=10", 1);
  const fs::path out = out_dir / "v.mp4";
  std::ofstream(out) << "earlier";
  json::Value m = manifest(out, 1920, 1080, 1, json::Value::array({clip(src, 0, 1)}));
  m["overlayElements"].push_back(element(zero_png(64, 64), 0, 0));

  auto r = export_under(m, 64 * kMiB);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("export failed: ")) << r.error();
  // ENOMEM of an allocation (in FFmpeg's words, or libx264's "malloc of size … failed"), or
  // EAGAIN of a thread whose stack could not be mapped (thread stacks count towards the limit):
  // which comes first depends on how many threads FFmpeg starts.
  EXPECT_TRUE(r.error().find("Cannot allocate memory") != std::string::npos ||
              r.error().find("x264 [error]: malloc of size ") != std::string::npos ||
              r.error().find("Resource temporarily unavailable") != std::string::npos)
      << r.error();
  expect_clean({"v.mp4"});
  EXPECT_EQ(slurp(out), "earlier");
  EXPECT_EQ(platform::child_counts().running, 0u);
}

// Pictures at scale 50 of a 320 × 240 export (each drawn 16,000 × 12,000 whole) render within
// 2 GiB, as the part of them the frame shows: elements, a turned layer zooming in, and a
// shaking main-track clip.
TEST_F(ExportMemory, PicturesAtScaleFiftyRenderAsThePartTheFrameShows) {
  const fs::path src = media / "src.mp4";
  make_clip(src, "color=c=blue:s=320x240:r=10", 2);
  const fs::path red = media / "red.mp4";
  make_clip(red, "color=c=red:s=320x240:r=10", 2);
  const fs::path out = out_dir / "v.mp4";
  json::Value video = clip(src, 0, 2);
  video["transform"] = {{"scale", 50}, {"x", 0}, {"y", 0}, {"rotation", 0},
                        {"shake", {{"amp", 0.05}, {"freq", 2}}}};
  json::Value m = manifest(out, 320, 240, 2, json::Value::array({video}));
  json::Value layer = clip(red, 0, 1);
  layer["transform"] = {{"scale", 1}, {"x", 0}, {"y", 0}, {"rotation", 10},
                        {"anim", {{"to", {{"scale", 50}, {"x", 0.1}, {"y", 0}, {"rotation", 40}}},
                                  {"easing", "ease-in"}, {"durSec", 1}}}};
  m["videoLayers"] = json::Value::array({layer});
  const std::string green = picture_bytes("color=c=0x00ff00:s=64x64");
  for (double x : {-0.004, 0.004}) {
    json::Value e = element(green, x, 0);
    e["atSec"] = 1;
    e["durSec"] = 1;
    e["baseFrac"] = 1;
    e["transform"]["scale"] = 50;
    m["overlayElements"].push_back(e);
  }

  const Frames f = rendered_under(m, 2048 * kMiB);
  ASSERT_EQ(f.count(), 20u);
  // The layer covers the blue clip while it zooms in, the green elements after it.
  const std::uint8_t* p = f.at(8, 160, 120);
  EXPECT_GT(p[0], 180);
  EXPECT_LT(p[2], 70);
  p = f.at(15, 160, 120);
  EXPECT_GT(p[1], 180);
  EXPECT_LT(p[0], 70);
  std::cout << "children's peak resident size: " << children_peak_mib() << " MiB\n";
}

// One 8192 × 8192 picture of 16 bits a channel at scale 50 is smaller than it is drawn, but
// the frame shows a fiftieth of it: the pass before the run writes that part, so the run never
// decodes the whole picture (which in every frame took it past the stall period).
TEST_F(ExportMemory, AHugeSixteenBitElementAtScaleFiftyIsReadAsThePartItShows) {
  const fs::path src = media / "src.mp4";
  make_clip(src, "color=c=blue:s=320x240:r=10", 2);
  const fs::path out = out_dir / "v.mp4";
  json::Value m = manifest(out, 320, 240, 2, json::Value::array({clip(src, 0, 2)}));
  json::Value e = element(picture_bytes("color=c=0x00ff00:s=8192x8192,format=rgba64be"), 0, 0);
  e["baseFrac"] = 1;
  e["transform"]["scale"] = 50;
  m["overlayElements"].push_back(e);

  const Frames f = rendered_under(m, 1024 * kMiB);
  ASSERT_EQ(f.count(), 20u);
  for (const std::size_t frame : {0u, 19u}) {
    const std::uint8_t* p = f.at(frame, 160, 120);
    EXPECT_GT(p[1], 180);
    EXPECT_LT(p[2], 70);
  }
  std::cout << "children's peak resident size: " << children_peak_mib() << " MiB\n";
}

// The 4K reference: three 3840 × 2160 clips joined by crossfades, a text and a picture over
// them, rendered at 3840 × 2160 within a 4 GiB limit.
TEST_F(ExportMemory, The4kReferencePassesAtFourGiB) {
  json::Value video = json::Value::array();
  const char* sources[] = {"testsrc2=s=3840x2160:r=10", "color=c=red:s=3840x2160:r=10",
                           "smptehdbars=s=3840x2160:r=10"};
  for (int i = 0; i < 3; ++i) {
    const fs::path src = media / ("clip" + std::to_string(i) + ".mp4");
    make_clip(src, sources[i], 1);
    json::Value c = clip(src, i * 0.5, 1);
    if (i < 2) c["xfadeToNext"] = {{"type", i ? "wipeleft" : "fade"}, {"durationSec", 0.5}};
    video.push_back(c);
  }
  const fs::path out = out_dir / "4k.mp4";
  json::Value m = manifest(out, 3840, 2160, 2, video);
  m["overlays"] = json::Value::array({{{"text", "Vexa Studio"}, {"atSec", 0}, {"durSec", 2},
                                       {"yFrac", 0.85}, {"color", "#ffffff"}, {"sizePct", 8}}});
  m["overlayElements"].push_back(element(picture_bytes("color=c=0xff00ff:s=512x512"), 0.3, -0.3));

  auto r = export_under(m, 4096 * kMiB);
  ASSERT_TRUE(r) << r.error();
  expect_clean({"4k.mp4"});
  int frames = 0;
  probe_frames(out, &frames);
  EXPECT_EQ(frames, 20);
  std::cout << "children's peak resident size: " << children_peak_mib() << " MiB\n";
}

// The manifests at the bounds (200 elements, 64 layers, 2,000 texts with 200 elements, heavy
// 1080p timelines, the 4K reference) on a machine of 6 GiB: each child's limit is what that
// machine gives it, and every one renders whole. The longest (40 layers at 1080p, minutes of
// one core) is the benchmark's.
TEST_F(ExportMemory, EveryManifestAtTheBoundsRendersOnASixGiBMachine) {
  platform::override_machine_memory(std::uint64_t{6} << 30);
  const BoundMedia bound = make_bound_media(media / "bound");
  for (BoundCase& c : bound_cases(bound)) {
    if (c.long_run) continue;
    SCOPED_TRACE(c.name);
    const fs::path out = out_dir / "v.mp4";
    c.manifest["output"]["path"] = out.native();
    auto m = json::read_value<exporter::RenderManifest>(*json::parse(c.manifest.dump()));
    ASSERT_TRUE(m) << m.error();
    exporter::ExportWorkFolder work(root / "tmp");
    auto claim = exporter::ExportClaim::take(h.proc);
    ASSERT_TRUE(claim);
    auto args = exporter::prepare_export(h.app, *m, work, *claim);
    ASSERT_TRUE(args) << args.error();
    ASSERT_TRUE(*args);
    exporter::RunPlan plan{(*args)->args, m->durationSec, m->output.path, &work, &(*args)->target};
    EXPECT_EQ(plan.memory_limit, std::uint64_t{3} << 30);
    auto r = exporter::run_export_ffmpeg(h.app, *claim, plan);
    ASSERT_TRUE(r) << r.error();
    expect_clean({"v.mp4"});
    int frames = 0;
    probe_frames(out, &frames);
    EXPECT_EQ(frames, static_cast<int>(std::lround(m->durationSec * m->output.fps)));
  }
  platform::override_machine_memory(std::nullopt);
}

}  // namespace
}  // namespace vx::test
