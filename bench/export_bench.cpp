// The export against the same FFmpeg command run directly from a shell: a 60-second 1080p
// render of 20 clips joined by crossfades, with a text and ducked music (target: wall-time
// ratio <= 1.03), and the peak memory of this process (which runs export_render) and of the
// FFmpeg children.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_rig.hpp"
#include "export/job.hpp"
#include "json/read.hpp"
#include "media/ffmpeg.hpp"

namespace {

using namespace vx::bench;

constexpr int kClips = 20;
constexpr double kClipSec = 3.475;
constexpr double kStep = 2.975;  // each clip starts half a second before the last one ends

// 20 short 720p clips, and the manifest of a 60 s 1080p timeline over them.
struct Fixture {
  fs::path root;
  vx::json::Value manifest;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    f.root = fs::temp_directory_path() / ("vx-export-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(f.root / "out");
    vx::json::Value video = vx::json::Value::array();
    for (int i = 0; i < kClips; ++i) {
      const fs::path clip = f.root / ("clip-" + std::to_string(i) + ".mp4");
      ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=duration=4:size=1280x720:rate=30", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", clip.native()});
      vx::json::Value s = {{"sourcePath", clip.native()},
                           {"srcInSec", 0.25},
                           {"durSec", kClipSec},
                           {"atSec", i * kStep}};
      if (i + 1 < kClips) s["xfadeToNext"] = {{"type", i % 2 ? "wipeleft" : "fade"}, {"durationSec", 0.5}};
      video.push_back(s);
    }
    // Music under the whole timeline, ducked while a voice speaks from 5 to 15 s.
    const fs::path music = f.root / "music.m4a", voice = f.root / "voice.m4a";
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=330:duration=60", "-c:a", "aac", music.native()});
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "sine=frequency=660:duration=10", "-c:a", "aac", voice.native()});
    const vx::json::Value audio = vx::json::Value::array(
        {{{"sourcePath", voice.native()}, {"srcInSec", 0}, {"durSec", 10}, {"atSec", 5}, {"gain", 1}},
         {{"sourcePath", music.native()}, {"srcInSec", 0}, {"durSec", 60}, {"atSec", 0},
          {"gain", 0.8}, {"duck", 0.5}}});
    const vx::json::Value overlays = vx::json::Value::array(
        {{{"text", "Vexa Studio"}, {"atSec", 0}, {"durSec", 60}, {"yFrac", 0.85},
          {"color", "#ffffff"}, {"sizePct", 6}}});
    f.manifest = {{"version", 1},
                  {"output", {{"path", (f.root / "out" / "export.mp4").native()},
                              {"width", 1920}, {"height", 1080}, {"fps", 30}}},
                  {"durationSec", 60.0},
                  {"video", video},
                  {"audio", audio},
                  {"overlays", overlays},
                  {"overlayElements", vx::json::Value::array()},
                  {"videoLayers", vx::json::Value::array()}};
    return f;
  }();
  static const Cleanup cleanup{f.root};
  return f;
}

double peak_mb(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

void BM_Export1080p60sAgainstDirectFfmpeg(benchmark::State& state) {
  const Fixture& f = fixture();
  Rig rig(f.root / "rig");
  auto manifest = vx::json::read_value<vx::exporter::RenderManifest>(f.manifest);
  if (!manifest) return state.SkipWithError(manifest.error().c_str());
  // The argument list the job builds, with its work folder alive while FFmpeg runs directly.
  vx::exporter::ExportWorkFolder work(rig.root / "tmp");
  vx::ExportProc proc;
  auto claim = vx::exporter::ExportClaim::take(proc);
  if (!claim) return state.SkipWithError(claim.error().c_str());
  auto ready = vx::exporter::prepare_export(rig.app, *manifest, work, *claim);
  if (!ready || !*ready) return state.SkipWithError(ready ? "cancelled" : ready.error().c_str());
  std::vector<std::string> args = (*ready)->args;
  args.push_back(vx::media::file_arg((f.root / "out" / "direct.mp4").native()));
  const std::string direct =
      shell_line(build_dir() / "ffmpeg", args) + " </dev/null >/dev/null 2>&1";
  const vx::json::Value call = {{"manifest", f.manifest}};

  const double rss_before = peak_mb(RUSAGE_SELF);
  SideBySide t;
  for (auto _ : state)
    if (auto failed = run_side_by_side(rig, t, "export_render", call, direct))
      return state.SkipWithError(failed->c_str());
  report_side_by_side(state, t, "export_render_s");
  state.counters["peak_rss_mb"] = peak_mb(RUSAGE_SELF);
  state.counters["peak_rss_before_mb"] = rss_before;
  state.counters["ffmpeg_peak_rss_mb"] = peak_mb(RUSAGE_CHILDREN);
}
BENCHMARK(BM_Export1080p60sAgainstDirectFfmpeg)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
