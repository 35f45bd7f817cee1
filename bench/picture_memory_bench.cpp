// What an export's FFmpeg children hold at their peak (ru_maxrss of RUSAGE_CHILDREN), each case
// in a process of its own so that no other child counts: a plain 320×240 export, the same with
// four 8192×8192 elements drawn as small squares (8 and 16 bits a channel; target: at most the
// plain export's peak plus 600 MiB), the 4K reference (three 3840×2160 clips with
// crossfades, a text and a picture; must pass at a 4 GiB data limit), every manifest at the
// documented bounds on a machine of 6 GiB and of 8 GiB, as FFmpeg runs it here and as it
// would on 32 cores (its global "-cpucount 32": every thread count FFmpeg picks itself sees
// 32 cores; libx264's, which counts the cores on its own, is at most 12 on any machine), and
// pictures enlarged far past the frame (scale 50: elements, layers, clips, a zoom, a turn, a
// shake) against the same manifest with every scale above 1 set to 1 (target: at most 1 GiB
// more), up to the bound of 200 elements at 320 × 240 and at 1920 × 1080.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "bench_rig.hpp"
#include "export/ffmpeg.hpp"
#include "export/job.hpp"
#include "export/run.hpp"
#include "json/read.hpp"
#include "export/memory_cases.hpp"
#include "platform/memory.hpp"

namespace {

using namespace vx::bench;
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

struct Fixture {
  fs::path root;
  fs::path clip320;
  std::vector<fs::path> clips4k;
  fs::path clip1080;
  std::string huge8, huge16, picture, small;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    f.root = fs::temp_directory_path() / ("vx-memory-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(f.root);
    f.clip320 = f.root / "clip320.mp4";
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=duration=2:size=320x240:rate=10", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", f.clip320.native()});
    const char* sources[] = {"testsrc2=s=3840x2160:r=10", "color=c=red:s=3840x2160:r=10",
                             "smptehdbars=s=3840x2160:r=10"};
    for (int i = 0; i < 3; ++i) {
      f.clips4k.push_back(f.root / ("clip4k-" + std::to_string(i) + ".mp4"));
      ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-t", "1", "-i",
                     sources[i], "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", f.clips4k.back().native()});
    }
    f.clip1080 = f.root / "clip1080.mp4";
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=duration=5:size=1920x1080:rate=30", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", f.clip1080.native()});
    f.small = vx::test::zero_png(64, 64);
    f.huge8 = vx::test::zero_png(8192, 8192, 8);
    f.huge16 = vx::test::zero_png(8192, 8192, 16);
    // Made without the spawner, which must not start before the cases fork.
    f.picture = vx::test::zero_png(512, 512);
    f.small = vx::test::zero_png(64, 64);
    return f;
  }();
  static const Cleanup cleanup{f.root};
  return f;
}

vx::json::Value manifest(const fs::path& out, std::uint32_t w, std::uint32_t h, vx::json::Value video) {
  return {{"version", 1},
          {"output", {{"path", out.native()}, {"width", w}, {"height", h}, {"fps", 10}}},
          {"durationSec", 2},
          {"video", std::move(video)},
          {"audio", vx::json::Value::array()},
          {"overlays", vx::json::Value::array()},
          {"overlayElements", vx::json::Value::array()},
          {"videoLayers", vx::json::Value::array()}};
}

vx::json::Value clip(const fs::path& src, double at, double dur) {
  return {{"sourcePath", src.native()}, {"srcInSec", 0}, {"durSec", dur}, {"atSec", at}};
}

vx::json::Value element(const std::string& png, double x) {
  return {{"png", vx::test::base64(png)},
          {"transform", {{"scale", 1}, {"x", x}, {"y", 0}, {"rotation", 0}}},
          {"atSec", 0}, {"durSec", 2}, {"z", 0}, {"baseFrac", 0.1}};
}

vx::json::Value plain(const fs::path& out) {
  return manifest(out, 320, 240, vx::json::Value::array({clip(fixture().clip320, 0, 2)}));
}

vx::json::Value four_elements(const fs::path& out, const std::string& png) {
  vx::json::Value m = plain(out);
  for (double x : {-0.3, -0.1, 0.1, 0.3}) m["overlayElements"].push_back(element(png, x));
  return m;
}

vx::json::Value reference_4k(const fs::path& out) {
  vx::json::Value video = vx::json::Value::array();
  for (int i = 0; i < 3; ++i) {
    vx::json::Value c = clip(fixture().clips4k[static_cast<std::size_t>(i)], i * 0.5, 1);
    if (i < 2) c["xfadeToNext"] = {{"type", i ? "wipeleft" : "fade"}, {"durationSec", 0.5}};
    video.push_back(c);
  }
  vx::json::Value m = manifest(out, 3840, 2160, video);
  m["overlays"] = vx::json::Value::array({{{"text", "Vexa Studio"}, {"atSec", 0}, {"durSec", 2},
                                           {"yFrac", 0.85}, {"color", "#ffffff"}, {"sizePct", 8}}});
  m["overlayElements"].push_back(element(fixture().picture, 0.3));
  return m;
}

// The export's preparation (with its picture passes) and run, in a child process whose only
// children are the export's; their peak resident size in MiB, or -1 when the export failed.
// `machine` sets the machine's memory and with it the limit; `cores32` runs FFmpeg as on 32.
double children_peak_mib(const vx::json::Value& j, std::optional<std::uint64_t> limit,
                         std::optional<std::uint64_t> machine = std::nullopt,
                         bool cores32 = false) {
  const fs::path rig_root = fixture().root / ("rig-" + std::to_string(std::random_device{}()));
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of ours has started a thread in the parent, so the child starts from scratch.
    double peak = -1;
    {
      Rig rig(rig_root);
      auto m = vx::json::read_value<vx::exporter::RenderManifest>(*vx::json::parse(j.dump()));
      vx::exporter::ExportWorkFolder work(rig.root / "tmp");
      auto claim = vx::exporter::ExportClaim::take(rig.proc);
      auto args = m && claim ? vx::exporter::prepare_export(rig.app, *m, work, *claim)
                             : vx::Result<std::optional<vx::exporter::PreparedExport>>(std::nullopt);
      if (machine) vx::platform::override_machine_memory(machine);
      if (args && *args) {
        std::vector<std::string>& a = (*args)->args;
        // A global option, after the leading four.
        if (cores32) a.insert(a.begin() + 4, {"-cpucount", "32"});
        vx::exporter::RunPlan plan{a, m->durationSec, m->output.path, &work, &(*args)->target};
        if (limit) plan.memory_limit = limit;
        auto r = vx::exporter::run_export_ffmpeg(rig.app, *claim, plan);
        if (r) {
          rusage u{};
          ::getrusage(RUSAGE_CHILDREN, &u);
          peak = static_cast<double>(u.ru_maxrss) / 1024.0;
        } else {
          std::fprintf(stderr, "%s\n", r.error().c_str());
        }
      } else if (!args) {
        std::fprintf(stderr, "%s\n", args.error().c_str());
      }
    }
    (void)!::write(pipe_fds[1], &peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  double peak = -1;
  if (pid < 0 || ::read(pipe_fds[0], &peak, sizeof peak) != sizeof peak) peak = -1;
  ::close(pipe_fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(rig_root, ec);
  return peak;
}

void BM_FourHugeElementsDrawnSmall(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::string& png = state.range(0) == 16 ? f.huge16 : f.huge8;
  const fs::path out = f.root / "out.mp4";
  double base = 0, peak = 0;
  for (auto _ : state) {
    base = children_peak_mib(plain(out), 4096 * kMiB);
    peak = children_peak_mib(four_elements(out, png), 4096 * kMiB);
  }
  if (base < 0 || peak < 0) return state.SkipWithError("an export failed");
  state.counters["plain_peak_mib"] = base;
  state.counters["elements_peak_mib"] = peak;
  state.counters["over_plain_mib"] = peak - base;
  state.counters["target_over_plain_mib"] = 600;
}
BENCHMARK(BM_FourHugeElementsDrawnSmall)->Arg(8)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Reference4kAtFourGiB(benchmark::State& state) {
  const fs::path out = fixture().root / "4k.mp4";
  double peak = 0;
  for (auto _ : state) peak = children_peak_mib(reference_4k(out), 4096 * kMiB);
  if (peak < 0) return state.SkipWithError("the 4K reference failed at 4 GiB");
  state.counters["peak_mib"] = peak;
  state.counters["limit_mib"] = 4096;
}
// Every "scale" and "to" scale above 1 in the manifest set to 1.
void unscaled(vx::json::Value& j) {
  if (j.is_object()) {
    for (auto& [key, v] : j.items()) {
      if ((key == "scale") && v.is_number() && v.get<double>() > 1) v = 1;
      else unscaled(v);
    }
  } else if (j.is_array()) {
    for (auto& v : j) unscaled(v);
  }
}

vx::json::Value tf(double scale, double rotation = 0) {
  return {{"scale", scale}, {"x", 0.05}, {"y", -0.05}, {"rotation", rotation}};
}

vx::json::Value zoom_to(double from, double to, double rotation) {
  vx::json::Value t = tf(from, rotation);
  t["anim"] = {{"to", {{"scale", to}, {"x", -0.05}, {"y", 0.05}, {"rotation", rotation + 30}}},
               {"easing", "ease-in-out"}, {"durSec", 2}};
  return t;
}

vx::json::Value enlarged(const fs::path& out, int which) {
  const Fixture& f = fixture();
  vx::json::Value m = plain(out);
  const auto add_elements = [&](int count, const std::string& png, vx::json::Value t) {
    for (int i = 0; i < count; ++i) {
      vx::json::Value e = element(png, 0);
      e["baseFrac"] = 1;
      e["transform"] = t;
      m["overlayElements"].push_back(e);
    }
  };
  const auto add_layers = [&](int count, vx::json::Value t) {
    for (int i = 0; i < count; ++i) {
      vx::json::Value l = clip(f.clip320, 0, 2);
      l["transform"] = t;
      m["videoLayers"].push_back(l);
    }
  };
  switch (which) {
    case 0: add_elements(4, f.small, tf(50)); break;
    case 1: add_elements(8, f.small, tf(50)); break;
    case 2: add_elements(1, f.huge16, tf(50)); break;
    case 3: add_elements(8, f.small, zoom_to(1, 50, 20)); break;
    case 4: add_layers(4, tf(50, 30)); break;
    case 5: add_layers(4, zoom_to(1, 50, 0)); break;
    case 6: m["video"][0]["transform"] = tf(50, 15); break;
    case 8:
    case 9:
      // The bound: 200 elements, at 320 × 240 and at 1920 × 1080.
      if (which == 9) {
        m["output"]["width"] = 1920;
        m["output"]["height"] = 1080;
      }
      add_elements(200, f.small, tf(50));
      break;
    case 7: {
      vx::json::Value t = tf(50);
      t["shake"] = {{"amp", 0.05}, {"freq", 2}};
      m["video"][0]["transform"] = t;
      break;
    }
  }
  return m;
}

const char* const kEnlarged[] = {"4 elements 64x64 at scale 50", "8 elements 64x64 at scale 50",
                                 "one 8192x8192 16-bit element at scale 50",
                                 "8 elements zooming 1 to 50, turning",
                                 "4 layers at scale 50, turned", "4 layers zooming 1 to 50",
                                 "clip at scale 50, turned", "clip at scale 50, shaking",
                                 "200 elements 64x64 at scale 50",
                                 "200 elements 64x64 at scale 50, 1920x1080"};

void BM_EnlargedPictures(benchmark::State& state) {
  const fs::path out = fixture().root / "enlarged.mp4";
  const int which = static_cast<int>(state.range(0));
  state.SetLabel(kEnlarged[which]);
  double base = 0, peak = 0;
  for (auto _ : state) {
    vx::json::Value m = enlarged(out, which);
    peak = children_peak_mib(m, 4096 * kMiB);
    unscaled(m);
    base = children_peak_mib(m, 4096 * kMiB);
  }
  if (base < 0 || peak < 0) return state.SkipWithError("an export failed");
  state.counters["scale_1_peak_mib"] = base;
  state.counters["enlarged_peak_mib"] = peak;
  state.counters["over_scale_1_mib"] = peak - base;
  state.counters["target_over_mib"] = 1024;
}
BENCHMARK(BM_EnlargedPictures)->DenseRange(0, 9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_Reference4kAtFourGiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Each manifest at the bounds: args are the case's index, the machine's memory in GiB and
// whether FFmpeg runs as on 32 cores. Its children's peak, and the data limit it ran under.
void BM_ManifestAtTheBounds(benchmark::State& state) {
  const Fixture& f = fixture();
  static const vx::test::BoundMedia media{f.clip320, f.clip1080, f.clips4k, f.small, f.picture};
  std::vector<vx::test::BoundCase> cases = vx::test::bound_cases(media);
  auto& c = cases.at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(c.name + (state.range(2) ? ", as on 32 cores" : ""));
  c.manifest["output"]["path"] = (fixture().root / "bound.mp4").native();
  const std::uint64_t machine = static_cast<std::uint64_t>(state.range(1)) << 30;
  double peak = 0;
  for (auto _ : state) peak = children_peak_mib(c.manifest, std::nullopt, machine, state.range(2) != 0);
  if (peak < 0) return state.SkipWithError("the export failed");
  state.counters["peak_mib"] = peak;
  state.counters["limit_mib"] = static_cast<double>(machine / 2 >> 20);
}
BENCHMARK(BM_ManifestAtTheBounds)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {6, 8}, {0, 1}})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
