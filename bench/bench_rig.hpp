#pragma once
// What the media benchmarks share: the build folder's sidecar, shell lines for the direct runs
// they compare against, and a headless application that dispatches like the bridge.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_table.hpp"
#include "export/job_state.hpp"
#include "lib/dispatch.hpp"
#include "platform/paths.hpp"
#include "proxy/job_state.hpp"
#include "support/headless_app.hpp"

namespace vx::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The build folder: the benchmark lies in its "bench" folder, the sidecar at its top.
inline fs::path build_dir() { return platform::executable_dir().value().parent_path(); }

inline std::string shell_quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string shell_line(const fs::path& program, const std::vector<std::string>& args) {
  // Appended piece by piece: "text" + a temporary trips a false -Wrestrict of GCC 12 at -O2.
  std::string line = "exec ";
  line += shell_quote(program.native());
  for (const auto& a : args) {
    line += ' ';
    line += shell_quote(a);
  }
  return line;
}

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs the sidecar for a fixture; a failure ends the benchmark.
inline void ffmpeg_or_die(const std::vector<std::string>& args) {
  const std::string line = shell_line(build_dir() / "ffmpeg", args) + " </dev/null";
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "fixture step failed: %s\n", line.c_str());
    std::exit(1);
  }
}

struct Rig {
  fs::path root;
  HeadlessApp app;
  ProxyProcs procs;
  ExportProc proc;
  JobStates states = JobStates{}.add(procs).add(proc);
  Runtime runtime;

  explicit Rig(fs::path r) : root(std::move(r)), app(root / "data", build_dir(), root / "tmp") {
    fs::create_directories(root / "tmp");
  }

  // Dispatches like the bridge and waits for the one reply.
  std::pair<bool, std::string> call(const std::string& name, const json::Value& args) {
    std::promise<std::pair<bool, std::string>> done;
    auto answer = done.get_future();
    Reply reply([&done](bool ok, std::string body) { done.set_value({ok, std::move(body)}); });
    dispatch_command(command_table(),
                     Call{name, Payload{*json::parse(args.dump())}, std::move(reply)},
                     Injected{&app, &runtime, &states});
    return answer.get();
  }
};

// Removes a fixture folder when the benchmark ends.
struct Cleanup {
  fs::path dir;
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Times of a command and of the same work run directly with the sidecar, added up over rounds.
struct SideBySide {
  double job_s = 0, direct_s = 0;
  int rounds = 0;
};

// One round of each; the order alternates by round so that neither side always runs on a
// warmer machine. The failure's text when either side fails.
inline std::optional<std::string> run_side_by_side(Rig& rig, SideBySide& totals,
                                                   const std::string& command,
                                                   const json::Value& args,
                                                   const std::string& direct_line) {
  for (int side = 0; side < 2; ++side) {
    const bool job_now = (side == 0) == (totals.rounds % 2 == 0);
    const auto t = Clock::now();
    if (job_now) {
      auto [ok, body] = rig.call(command, args);
      if (!ok) return body;
      totals.job_s += seconds_since(t);
    } else {
      if (std::system(direct_line.c_str()) != 0) return std::string("direct ffmpeg failed");
      totals.direct_s += seconds_since(t);
    }
  }
  ++totals.rounds;
  return std::nullopt;
}

// The rounds' means and their ratio as the benchmark's counters; `job_counter` names the
// command's own.
inline void report_side_by_side(benchmark::State& state, const SideBySide& t,
                                const std::string& job_counter) {
  state.counters[job_counter] = t.job_s / t.rounds;
  state.counters["direct_s"] = t.direct_s / t.rounds;
  state.counters["ratio"] = t.job_s / t.direct_s;
}

}  // namespace vx::bench
