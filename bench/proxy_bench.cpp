// Media jobs against the same FFmpeg calls run directly from a shell:
//   - a 60-second 1080p proxy through make_proxy (target: wall-time ratio <= 1.03);
//   - probing 100 files through probe_media, in files per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_rig.hpp"
#include "proxy/job.hpp"

namespace {

using namespace vx::bench;

struct Media {
  fs::path root, long_source;
  std::vector<fs::path> probe_files;
};

const Media& media() {
  static const Media m = [] {
    Media m;
    m.root =
        fs::temp_directory_path() / ("vx-proxy-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(m.root);
    m.long_source = m.root / "long-1080p.mp4";
    // clang-format off
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=duration=60:size=1920x1080:rate=30", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", m.long_source.native()});
    const fs::path small = m.root / "probe-0.mp4";
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc=duration=1:size=320x240:rate=25", "-f", "lavfi", "-i",
                   "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                   small.native()});
    // clang-format on
    m.probe_files.push_back(small);
    for (int i = 1; i < 100; ++i) {
      m.probe_files.push_back(m.root / ("probe-" + std::to_string(i) + ".mp4"));
      fs::copy_file(small, m.probe_files.back(), fs::copy_options::overwrite_existing);
    }
    return m;
  }();
  // Removed when the benchmark ends.
  static const Cleanup cleanup{m.root};
  return m;
}

void BM_Proxy1080p60sAgainstDirectFfmpeg(benchmark::State& state) {
  const Media& m = media();
  Rig rig(m.root / "rig");
  const fs::path direct_out = m.root / "direct.mp4";
  const std::string direct =
      shell_line(build_dir() / "ffmpeg",
                 vx::proxy::proxy_args(m.long_source.native(), 1080, direct_out.native())) +
      " </dev/null >/dev/null 2>&1";
  const vx::json::Value args = {
      {"key", "bench"}, {"path", m.long_source.native()}, {"totalSec", 60.0}, {"height", 1080}};
  SideBySide t;
  for (auto _ : state)
    if (auto failed = run_side_by_side(rig, t, "make_proxy", args, direct))
      return state.SkipWithError(failed->c_str());
  report_side_by_side(state, t, "make_proxy_s");
}
BENCHMARK(BM_Proxy1080p60sAgainstDirectFfmpeg)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_Probe100FilesThroughProbeMedia(benchmark::State& state) {
  const Media& m = media();
  Rig rig(m.root / "rig");
  for (auto _ : state) {
    for (const auto& f : m.probe_files) {
      auto [ok, body] = rig.call("probe_media", {{"path", f.native()}});
      if (!ok || body.find("\"hasVideo\":true") == std::string::npos)
        state.SkipWithError(body.c_str());
    }
  }
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * m.probe_files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Probe100FilesThroughProbeMedia)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Probe100FilesDirect(benchmark::State& state) {
  const Media& m = media();
  std::vector<std::string> lines;
  for (const auto& f : m.probe_files)
    lines.push_back(
        shell_line(build_dir() / "ffmpeg", {"-hide_banner", "-i", "file:" + f.native()}) +
        " </dev/null 2>/dev/null");
  for (auto _ : state)
    for (const auto& line : lines) benchmark::DoNotOptimize(std::system(line.c_str()));
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * lines.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Probe100FilesDirect)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
