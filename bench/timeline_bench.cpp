// Rendering the main track on the real FFmpeg: the 200-piece concat timeline with every piece
// cut to its frames, against the same timeline without the cuts (the pieces as FFmpeg reads
// them). Reported as `exact_over_literal`, the ratio of the two render times; the cuts should
// cost little next to decoding and encoding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "export/timeline.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vx::exporter;

// The build folder: the benchmark lies in its "bench" folder, the sidecar at its top.
fs::path build_dir() { return vx::platform::executable_dir().value().parent_path(); }

bool ffmpeg(const std::vector<std::string>& args) {
  vx::platform::CommandLine cmd;
  cmd.program = build_dir() / "ffmpeg";
  cmd.args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  auto done = vx::platform::run_child_to_completion(cmd);
  return done && done->code == 0;
}

// 100 clips of 0.2 s from four sources of different rates with holes of 0.1 s after each:
// 200 pieces, 30 s, in a small frame so the run measures the graph more than the encoder.
struct Track {
  fs::path root;
  std::vector<std::string> inputs;
  std::string exact;
  std::string literal;
};

// The graph with every ",tpad=…,trim=…,setpts=…" cut removed.
std::string without_cuts(const std::string& graph) {
  static constexpr std::string_view head = ",tpad=stop_mode=clone:stop=";
  static constexpr std::string_view end = "setpts=round(N/FRAME_RATE/TB)";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = graph.find(head, from)) != std::string::npos;) {
    out.append(graph, from, at - from);
    from = graph.find(end, at) + end.size();
  }
  return out.append(graph, from);
}

const Track& track() {
  static const Track t = [] {
    Track t;
    t.root = fs::temp_directory_path() / ("vx-timeline-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(t.root);
    const char* rates[] = {"24000/1001", "25", "30", "60"};
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
      const auto f = t.root / ("src" + std::to_string(i) + ".mp4");
      if (!ffmpeg({"-f", "lavfi", "-t", "4", "-i", std::string("testsrc2=s=320x180:r=") + rates[i],
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                   "file:" + f.native()})) {
        std::fprintf(stderr, "could not make the benchmark's sources\n");
        std::exit(1);
      }
      files.push_back(f.native());
    }
    RenderManifest m;
    m.version = 1;
    m.output = RenderOutputSpec{(t.root / "out.mp4").native(), 160, 90, 30};
    m.durationSec = 30;
    for (int i = 0; i < 100; ++i) {
      RenderSegment s;
      s.sourcePath = files[static_cast<std::size_t>(i) % 4];
      s.srcInSec = 0.1 * (i % 20);
      s.atSec = 0.3 * i;
      s.durSec = 0.2;
      m.video.push_back(s);
    }
    auto plan = plan_timeline(m);
    InputList inputs(t.inputs);
    t.exact = build_concat_sequence(inputs, *plan, Frame{160, 90, 30});
    // Holes of three frames are all kept, so without the cuts this is the graph as the
    // pieces were first written.
    t.literal = without_cuts(t.exact);
    static const fs::path root = t.root;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    return t;
  }();
  return t;
}

bool render(const std::string& graph) {
  const Track& t = track();
  const fs::path script = t.root / "graph.txt";
  std::ofstream(script, std::ios::binary | std::ios::trunc) << graph;
  std::vector<std::string> args = t.inputs;
  args.insert(args.end(), {"-filter_complex_script", script.native(), "-map", "[vseq]", "-c:v",
                           "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                           "file:" + (t.root / "out.mp4").native()});
  return ffmpeg(args);
}

double seconds_of(const std::string& graph, benchmark::State& state) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!render(graph)) state.SkipWithError("ffmpeg failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both graphs rendered in each iteration, so the ratio shares machine conditions.
void BM_Render200Pieces(benchmark::State& state) {
  const Track& t = track();
  double exact = 0, literal = 0;
  for (auto _ : state) {
    literal += seconds_of(t.literal, state);
    exact += seconds_of(t.exact, state);
  }
  state.counters["exact_s"] = exact / static_cast<double>(state.iterations());
  state.counters["literal_s"] = literal / static_cast<double>(state.iterations());
  state.counters["exact_over_literal"] = exact / literal;
}

}  // namespace

BENCHMARK(BM_Render200Pieces)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
