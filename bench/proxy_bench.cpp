// Media jobs against the same FFmpeg calls run directly from a shell:
//   - a 60-second 1080p proxy through make_proxy (target: wall-time ratio <= 1.03);
//   - probing 100 files through probe_media, in files per second;
//   - sixteen proxies of a 12000x12000 MJPEG sent together: as sixteen FFmpeg runs at once
//     (how they ran before proxies took turns), and through make_proxy with the machine's
//     memory set to 6 GiB and as the system tells it (target: all built, in no more time than
//     sixteen at once), with the peak of the sidecar children's summed resident memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.hpp"
#include "platform/memory.hpp"
#include "proxy/job.hpp"

namespace {

using namespace vx::bench;

// Paths to the generated sources that every benchmark in this file shares; they all sit under
// root, so removing root removes them all.
struct Media {
  fs::path root, long_source, large_frame;
  std::vector<fs::path> probe_files;
};

const Media& media() {
  // The lambda runs once, on the first call. Each benchmark calls media() before its timed loop,
  // so generating the media is never timed.
  static const Media m = [] {
    Media m;
    // The random suffix gives separate runs separate folders, for example "vx-proxy-bench-123456".
    m.root =
        fs::temp_directory_path() / ("vx-proxy-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(m.root);
    m.long_source = m.root / "long-1080p.mp4";
    // clang-format off
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=duration=60:size=1920x1080:rate=30", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast",
                   "-pix_fmt", "yuv420p", "-c:a", "aac", m.long_source.native()});
    // The small clip is encoded only once; the loop below copies it to make the other 99 probe
    // inputs.
    const fs::path small = m.root / "probe-0.mp4";
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc=duration=1:size=320x240:rate=25", "-f", "lavfi", "-i",
                   "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                   small.native()});
    // One flat 12000x12000 frame, four times: the frame's size is what costs a proxy memory.
    const fs::path frame = m.root / "frame.jpg";
    m.large_frame = m.root / "large.avi";
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "color=c=0x336699:size=12000x12000", "-frames:v", "1", "-pix_fmt", "yuvj420p",
                   "-q:v", "20", frame.native()});
    // With -loop 1 and -c:v copy, the one JPEG is copied unchanged into four AVI frames, so the
    // huge frame is never re-encoded. At -framerate 4 this makes a one-second clip, which matches
    // the totalSec of 1.0 the large-frame jobs pass.
    ffmpeg_or_die({"-hide_banner", "-loglevel", "error", "-y", "-framerate", "4", "-loop", "1",
                   "-i", frame.native(), "-frames:v", "4", "-c:v", "copy",
                   m.large_frame.native()});
    // clang-format on
    m.probe_files.push_back(small);
    // Starts at 1 because probe-0 is already in the list, which brings the total to 100 files.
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
  // stdin comes from /dev/null so FFmpeg never waits on the terminal, and all output is discarded
  // so printing adds no time.
  const std::string direct =
      shell_line(build_dir() / "ffmpeg",
                 vx::proxy::proxy_args(m.long_source.native(), 1080, direct_out.native())) +
      " </dev/null >/dev/null 2>&1";
  // The same source and height as the direct command; totalSec 60 matches the 60-second source.
  const vx::json::Value args = {
      {"key", "bench"}, {"path", m.long_source.native()}, {"totalSec", 60.0}, {"height", 1080}};
  SideBySide t;
  // The first failure ends the benchmark with that message; the earlier iterations are still
  // reported.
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
      // A call counts as good only if it succeeds and its body contains "hasVideo":true.
      // SkipWithError does not leave the loop here, so the remaining files are still probed.
      auto [ok, body] = rig.call("probe_media", {{"path", f.native()}});
      if (!ok || body.find("\"hasVideo\":true") == std::string::npos)
        state.SkipWithError(body.c_str());
    }
  }
  // kIsRate divides by the elapsed real time: with 3 iterations of 100 files, 300 files over the
  // total seconds.
  state.counters["files_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * m.probe_files.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Probe100FilesThroughProbeMedia)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Probe100FilesDirect(benchmark::State& state) {
  const Media& m = media();
  // The command lines are built before the timed loop, so string building is left out of
  // files_per_s. The "file:" prefix makes FFmpeg read each path as a plain file.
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

// The resident memory of every FFmpeg below this process, summed, in MiB.
double children_ffmpeg_rss_mib() {
  std::map<long, long> parent;
  std::map<long, long> rss_kib;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().native();
    // Only the all-digit entries under /proc are processes.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream status(e.path() / "status");
    std::string line, comm;
    long ppid = 0, rss = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) comm = line.substr(line.find_first_not_of(" \t", 5));
      // The field values are in kB. For "VmRSS:   5120 kB", stol skips the leading blanks and
      // stops at the space, giving 5120.
      if (line.starts_with("PPid:")) ppid = std::stol(line.substr(5));
      if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    }
    const long pid = std::stol(name);
    parent[pid] = ppid;
    // Every process is recorded as a parent so the walk below can climb through shells, but only
    // processes named ffmpeg are summed.
    if (comm == "ffmpeg") rss_kib[pid] = rss;
  }
  const long self = ::getpid();
  long total = 0;
  for (const auto& [pid, rss] : rss_kib) {
    long p = pid;
    // Climbs at most 8 levels and stops at pid 1 or at this process. A parent that was never seen
    // reads as 0 through operator[], which also ends the walk. For example, ffmpeg under the sh
    // that std::system starts reaches self at depth 2.
    for (int depth = 0; depth < 8 && p > 1 && p != self; ++depth) p = parent[p];
    if (p == self) total += rss;
  }
  // KiB to MiB: 2097152 KiB gives 2048.0.
  return static_cast<double>(total) / 1024.0;
}

// Samples children_ffmpeg_rss_mib until dropped; its peak.
class PeakWatch {
 public:
  PeakWatch()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            // Only the sampling thread writes peak_, so the separate load and store lose no
            // update.
            peak_ = std::max(peak_.load(), children_ffmpeg_rss_mib());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  double stop() {
    thread_.request_stop();
    // Joined before peak_ is read, so the final sample counts.
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<double> peak_ = 0;
  // Declared after peak_, so peak_ is set before the thread starts. The jthread is destroyed
  // first, stopping and joining the thread while peak_ still exists.
  std::jthread thread_;
};

constexpr int kLargeProxies = 16;

// Arg 0: sixteen FFmpeg runs at once from a shell; 1: sixteen make_proxy on a machine of
// 6 GiB; 2: the same on this machine's own memory.
void BM_SixteenLargeFrameProxies(benchmark::State& state) {
  const Media& m = media();
  const int how = static_cast<int>(state.range(0));
  static const char* const kLabels[] = {"sixteen ffmpeg at once", "make_proxy, 6 GiB machine",
                                        "make_proxy, this machine"};
  state.SetLabel(kLabels[how]);
  // Only arg 1 overrides the memory size; the override is cleared after the loop.
  if (how == 1) vx::platform::override_machine_memory(std::uint64_t{6} << 30);
  double seconds = 0, peak = 0;
  int built = 0, rounds = 0;
  for (auto _ : state) {
    // rounds++ gives each iteration its own folder, so with Iterations(1) the only folder is
    // large-0.
    const fs::path out = m.root / ("large-" + std::to_string(rounds++));
    fs::create_directories(out);
    Rig rig(out / "rig");
    // The watch starts before the clock, so the thread's start-up is left out of the timed span.
    PeakWatch watch;
    const auto t = Clock::now();
    if (how == 0) {
      std::string line;
      // Each command ends with "&" and the line ends with "wait", so all sixteen run at once and
      // system returns only when all have finished. Odd i asks for 1080 and even i for 720, eight
      // of each.
      for (int i = 0; i < kLargeProxies; ++i)
        line += shell_line(build_dir() / "ffmpeg",
                           vx::proxy::proxy_args(m.large_frame.native(), i % 2 ? 1080 : 720,
                                                 (out / (std::to_string(i) + ".mp4")).native())) +
                " </dev/null >/dev/null 2>&1 & ";
      line += "wait";
      (void)std::system(line.c_str());
      for (int i = 0; i < kLargeProxies; ++i)
        built += fs::exists(out / (std::to_string(i) + ".mp4"));
    } else {
      std::vector<std::future<bool>> answers;
      for (int i = 0; i < kLargeProxies; ++i) {
        // The promise is held through a shared_ptr so that the Reply lambda can carry it by copy;
        // each reply sets its promise once.
        auto done = std::make_shared<std::promise<bool>>();
        answers.push_back(done->get_future());
        // The keys run from "large 0" to "large 15", one for each job.
        const vx::json::Value args = {{"key", "large " + std::to_string(i)},
                                      {"path", m.large_frame.native()},
                                      {"totalSec", 1.0},
                                      {"height", i % 2 ? 1080 : 720}};
        vx::dispatch_command(
            vx::command_table(),
            vx::Call{"make_proxy", vx::Payload{*vx::json::parse(args.dump())},
                     vx::Reply([done](bool ok, std::string) { done->set_value(ok); })},
            vx::Injected{&rig.app, &rig.runtime, &rig.states});
      }
      // Blocks until every reply has arrived and counts the ones that report ok.
      for (auto& a : answers) built += a.get();
    }
    seconds += seconds_since(t);
    peak = std::max(peak, watch.stop());
    fs::remove_all(out);
  }
  // Read before the override is cleared, so under arg 1 it reflects the 6 GiB setting.
  const std::size_t places = vx::proxy::proxy_places();
  vx::platform::override_machine_memory(std::nullopt);
  state.counters["total_s"] = seconds / rounds;
  state.counters["peak_rss_sum_mib"] = peak;
  state.counters["built"] = static_cast<double>(built) / rounds;
  // Under arg 0 all sixteen run at once, so sixteen is reported as the number of places.
  state.counters["places"] = how == 0 ? kLargeProxies : static_cast<double>(places);
  // built is summed over all rounds, so it is compared with sixteen times rounds.
  if (built != kLargeProxies * rounds) state.SkipWithError("not every proxy was built");
}
BENCHMARK(BM_SixteenLargeFrameProxies)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
