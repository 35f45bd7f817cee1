// Reading render manifests and building the video sequence graph.
//
// Targets: reading time per segment at 10,000 segments within 1.5x of that at 1,000 (the
// "ratio" benchmarks report it as `per_segment_10k_over_1k`), the reader's cost next to a bare
// nlohmann::json parse of the same text (`read_over_parse`), and graph building at 50 and 200
// pieces growing no worse than linearly (`per_piece_200_over_50`, at most about 1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "export/manifest.hpp"
#include "export/timeline.hpp"

namespace {

using namespace vx;
using namespace vx::exporter;

// A segment using most of the record kinds, in object form as the page sends it.
std::string segment_json(std::size_t i) {
  // Segment i starts at 2i seconds and lasts 2, so the segments lie back to back (i = 3 starts at
  // 6). The source path cycles through 17 names, and each segment carries the same extra
  // unknownKey object.
  const std::string at = std::to_string(i * 2);
  return R"({"sourcePath":"/media/clip-)" + std::to_string(i % 17) + R"(.mp4","srcInSec":1.25,)"
         R"("durSec":2,"atSec":)" + at +
         R"(,"label":"Clip","speed":1.5,"colorLook":"warm","fadeInSec":0.25,"fadeOutSec":0.5,)"
         R"("xfadeToNext":{"type":"dissolve","durationSec":0.5},"padTailSec":0.25,)"
         R"("transform":{"scale":1.1,"x":0.05,"y":-0.02,"rotation":3,"crop":{"l":0.1,"t":0,"r":0,"b":0.05},)"
         R"("anim":{"to":{"scale":1.3,"x":0,"y":0,"rotation":0},"easing":"ease-in-out","durSec":1.5}},)"
         R"("effects":{"vignette":0.3,"grain":0.1,"glow":0},)"
         R"("censors":[{"kind":"mosaic","x":0.1,"y":0.1,"w":0.2,"h":0.2,"strength":0.5,"atSec":0,"durSec":1}],)"
         R"("unknownKey":{"nested":[1,2,3]}})";
}

// durationSec is twice the segment count, so it ends where the last segment ends: 1000 segments
// give 2000 s. A single audio record follows the video array.
std::string manifest_json(std::size_t segments) {
  std::string s = R"({"version":1,"output":{"path":"/out.mp4","width":1920,"height":1080,"fps":30},)";
  s += R"("durationSec":)" + std::to_string(segments * 2) + R"(,"video":[)";
  for (std::size_t i = 0; i < segments; ++i) {
    if (i) s += ',';
    s += segment_json(i);
  }
  s += R"(],"audio":[{"sourcePath":"/a.m4a","srcInSec":0,"durSec":10,"atSec":0,"gain":1}]})";
  return s;
}

// Both texts are built once, on the first call. Any size other than 1000 gets the 10,000-segment
// text.
const std::string& text_for(std::size_t n) {
  static const std::string small = manifest_json(1000);
  static const std::string large = manifest_json(10000);
  return n == 1000 ? small : large;
}

// Reports seconds per segment: the count is an iteration-invariant rate, inverted, so the counter
// is time per iteration divided by range(0). For example, 20 ms an iteration over 10,000 segments
// gives 2 µs.
void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = text_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["per_segment"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

// Each iteration parses and then reads. A failed read marks the run as skipped but does not leave
// the loop.
void BM_ParseAndRead(benchmark::State& state) {
  const std::string& text = text_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto v = json::parse(text);
    auto m = json::read_value<RenderManifest>(*v);
    if (!m) state.SkipWithError(m.error().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["per_segment"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

// The text is parsed once, before the loop, so only the reader is timed. No bytes counter is set.
void BM_ReadOnly(benchmark::State& state) {
  const auto v = json::parse(text_for(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(json::read_value<RenderManifest>(*v));
  state.counters["per_segment"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

// Wall time of a single call, measured on the steady clock.
template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both sizes measured side by side in each iteration, so the ratios share machine conditions.
void BM_ReadScalingRatio(benchmark::State& state) {
  const std::string& small = text_for(1000);
  const std::string& large = text_for(10000);
  double t_small = 0, t_large = 0, t_parse = 0;
  for (auto _ : state) {
    t_small += seconds_of([&] { benchmark::DoNotOptimize(json::read_value<RenderManifest>(*json::parse(small))); });
    t_large += seconds_of([&] { benchmark::DoNotOptimize(json::read_value<RenderManifest>(*json::parse(large))); });
    t_parse += seconds_of([&] { benchmark::DoNotOptimize(json::parse(large)); });
  }
  // Time per segment at 10,000 over time per segment at 1,000. A total of 12 s against 1 s gives
  // (12/10000)/(1/1000) = 1.2, inside the 1.5 target.
  state.counters["per_segment_10k_over_1k"] = (t_large / 10000) / (t_small / 1000);
  // t_large includes its own parse, so this is parse plus read over parse alone. A value of 1.0
  // would mean reading cost nothing on top of the parse.
  state.counters["read_over_parse"] = t_large / t_parse;
}

// For the concat case every xfadeToNext is cleared, so the manifest has no transitions. The
// crossfade case keeps them as the segment text sets them.
RenderManifest sequence_manifest(std::size_t pieces, bool crossfade) {
  auto m = json::read_value<RenderManifest>(*json::parse(manifest_json(pieces)));
  for (auto& s : m->video)
    if (!crossfade) s.xfadeToNext.reset();
  return *m;
}

// The crossfade path orders segment pointers with sort_segments_by_at before building the chain.
// The concat path builds from plan_timeline's plan. args is passed to DoNotOptimize at the end so
// its contents stay observable.
void build_graph(const RenderManifest& m, bool crossfade) {
  std::vector<std::string> args;
  InputList inputs(args);
  const Frame f{m.output.width, m.output.height, m.output.fps};
  if (crossfade) {
    std::vector<const RenderSegment*> sorted;
    for (const auto& s : m.video) sorted.push_back(&s);
    sort_segments_by_at(sorted);
    benchmark::DoNotOptimize(build_xfade_sequence(inputs, sorted, f, m.durationSec));
  } else {
    auto plan = plan_timeline(m);
    benchmark::DoNotOptimize(build_concat_sequence(inputs, *plan, f));
  }
  benchmark::DoNotOptimize(args);
}

// range(0) is the piece count and range(1) picks concat (0) or crossfade (1). The manifest is
// built before the timed loop.
void BM_BuildSequence(benchmark::State& state) {
  const bool crossfade = state.range(1) != 0;
  const RenderManifest m = sequence_manifest(static_cast<std::size_t>(state.range(0)), crossfade);
  for (auto _ : state) build_graph(m, crossfade);
  state.SetLabel(crossfade ? "crossfade" : "concat");
  state.counters["per_piece"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

// Both sizes are built alternately in each iteration, like the read ratio, so they share machine
// conditions.
void BM_BuildScalingRatio(benchmark::State& state) {
  const bool crossfade = state.range(0) != 0;
  const RenderManifest small = sequence_manifest(50, crossfade);
  const RenderManifest large = sequence_manifest(200, crossfade);
  double t_small = 0, t_large = 0;
  for (auto _ : state) {
    t_small += seconds_of([&] { build_graph(small, crossfade); });
    t_large += seconds_of([&] { build_graph(large, crossfade); });
  }
  state.SetLabel(crossfade ? "crossfade" : "concat");
  // Per-piece time at 200 over per-piece time at 50. Sums of 4.4 and 1.0 give (4.4/200)/(1/50) =
  // 1.1, where about 1 means linear growth.
  state.counters["per_piece_200_over_50"] = (t_large / 200) / (t_small / 50);
}

}  // namespace

BENCHMARK(BM_ParseOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
// Each iteration makes three full passes over large texts. The minimum time lets the sums gather
// over several iterations.
BENCHMARK(BM_ReadScalingRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The product gives four runs: 50 and 200 pieces, each as concat and as crossfade.
BENCHMARK(BM_BuildSequence)->ArgsProduct({{50, 200}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildScalingRatio)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
