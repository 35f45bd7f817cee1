#pragma once
// The export's short FFmpeg runs before the render: the audio probes, the filter listing and the
// picture passes. Each waits for a place only while the export is not cancelled, is within reach
// of cancel_export while it runs, and is ended kProbeLimit after its spawn, so that an input that
// never ends (a live playlist, a FIFO) holds neither the export nor a place of the spawner.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "export/run.hpp"
#include "lib/app.hpp"
#include "media/run.hpp"
#include "platform/process.hpp"

namespace vx::exporter {

struct ShortRun {
  platform::ChildHandle child;  // none when it could not start: a failed run
  std::chrono::steady_clock::time_point spawned;
  bool overdue = false;  // killed at its limit
};

// Starts FFmpeg with `args`. None when the export was cancelled, before or during its wait for a
// place (a child that started meanwhile is ended). A spawner without room even to wait fails the
// export with its text: going on would silently lose what the run is there to find out (a
// source's sound). Any other failure to start gives a run without a child.
Result<std::optional<ShortRun>> start_short_run(const App& app, ExportClaim& claim,
                                                const std::vector<std::string>& args);

struct ShortRunEnd {
  bool timed_out = false;            // ended at its limit
  std::optional<std::int32_t> code;  // none when it did not exit by itself
  std::string stdout_text;           // lines, each followed by a line feed
  std::string stderr_text;
};

// Reads the run to its end and forgets it in the claim. While it is read, each of it and
// `others` that is still running `limit` after its own spawn is killed: runs started side by
// side keep their bounds while they wait to be read, and one that has ended by itself keeps
// its output for its turn.
ShortRunEnd finish_short_run(ShortRun& run, ExportClaim& claim,
                             std::chrono::milliseconds limit = media::kProbeLimit,
                             std::span<ShortRun* const> others = {});

}  // namespace vx::exporter
