#pragma once
// The export's FFmpeg run: progress events while it renders, the one-export-at-a-time job state
// shared with cancel_export, and the decision between success, cancellation and failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/write.hpp"
#include "lib/app.hpp"
#include "export/job_state.hpp"
#include "export/work_folder.hpp"
#include "base/result.hpp"
#include "media/stall_watch.hpp"
#include "platform/process.hpp"

namespace vx::exporter {

inline constexpr std::string_view kProgressEvent = "export://progress";
inline constexpr std::string_view kExportBusy = "an export is already running";

struct ExportProgress {
  double percent = 0;  // 0..100, or -1 when totalSec is not positive
  double outTimeSec = 0;
  double totalSec = 0;
};
void to_json(json::Out& j, const ExportProgress& p);

struct ExportResult {
  std::string outputPath;  // the manifest's path exactly; empty when cancelled
  bool canceled = false;
};
void to_json(json::Out& j, const ExportResult& r);

// The microseconds of an "out_time_us=" or "out_time=" line (trimmed first); none otherwise.
std::optional<std::int64_t> parse_progress_line(std::string_view line);

// The last `n` Unicode scalar values of UTF-8 text, or all of it when it is shorter.
std::string tail_chars(std::string_view text, std::size_t n);

// Sends a measurement when it has moved by at least half a point from the last one sent (the
// first always goes), or every time when the total is not positive.
class ProgressMeter {
 public:
  explicit ProgressMeter(double total_sec) : total_(total_sec > 0 ? total_sec : 0) {}
  std::optional<ExportProgress> step(std::int64_t out_time_us);

 private:
  double total_;
  double last_sent_ = -2.0;
};

// FFmpeg's latest standard-error lines, for the failure text.
class ErrorTail {
 public:
  static constexpr std::size_t kLines = 16;
  static constexpr std::size_t kChars = 400;

  void add(std::string_view line);
  // "export failed: {}" detail: the kept lines, or the exit code when they are blank.
  std::string detail(std::optional<std::int32_t> exit_code) const;

 private:
  std::deque<std::string> lines_;
};

// The state operations, each run under the ExportProc lock.
// Claims the job for a new export whose call arrived `arrival`-th: false while another one owns
// it. The cancel mark starts clear unless a cancel arrived after this export's call, so a cancel
// meant for an earlier export never reaches this one.
bool claim_export(ExportState& s, std::uint64_t arrival = 0);
// A cancelled export that has not yet given the job back: the next one waits for it
// (kCanceledLetGo at most) rather than being refused.
bool held_by_canceled_export(const ExportState& s);
// Registers the started child; true when the export was cancelled meanwhile (it is then killed).
bool attach_export_child(ExportState& s, platform::ChildHandle child);
// The same for a short run before the render (short_run.hpp), forgotten again once it has ended.
bool attach_export_probe(ExportState& s, platform::ChildHandle probe);
void detach_export_probe(ExportState& s, const platform::ChildHandle& probe);
bool export_canceled(const ExportState& s);
// Gives the job back, child and mark cleared; the export's cancel mark.
bool release_export(ExportState& s);
// Marks the running export cancelled, ends its waits for a place and kills its child and short
// runs, and cancels every export whose call arrived before the cancel's (`arrival`-th) and has
// not claimed the job yet.
void cancel_running_export(ExportState& s, std::uint64_t arrival = 0);

// An export's hold on ExportProc from binding to reply, given back on every way out.
class ExportClaim {
 public:
  // kExportBusy while another export holds it, after waiting for a cancelled one to give it
  // back; the poisoned text.
  static Result<ExportClaim> take(ExportProc& proc, std::uint64_t arrival = 0);
  ExportClaim(ExportClaim&& o) noexcept
      : proc_(std::exchange(o.proc_, nullptr)), stop_(std::move(o.stop_)) {}
  ExportClaim& operator=(ExportClaim&&) = delete;
  ~ExportClaim();

  Result<bool> canceled();
  // Requested with the export's cancel: what each of its spawns waits for a place with.
  const std::stop_token& stop() const { return stop_; }
  Result<bool> attach(const platform::ChildHandle& child);
  Result<bool> attach_probe(const platform::ChildHandle& probe);
  void detach_probe(const platform::ChildHandle& probe);
  // Gives the job back; the cancel mark.
  Result<bool> release();

 private:
  ExportClaim(ExportProc& proc, std::stop_token stop) : proc_(&proc), stop_(std::move(stop)) {}
  ExportProc* proc_;
  std::stop_token stop_;
};

struct OutputTarget;

// What the job hands to the run.
struct RunPlan {
  std::vector<std::string> args;  // every argument before the output
  double durationSec = 0;
  std::string output_path;  // as the manifest gives it, absolute
  ExportWorkFolder* work = nullptr;  // removed when FFmpeg is done with it
  // The checked folder and the names the job recorded; without one, the output's folder is
  // opened as its path finds it now.
  const OutputTarget* target = nullptr;
  // A run without progress (output time, frame count or output file) this long is a failure.
  std::chrono::milliseconds stall = media::kStallPeriod;
  // What FFmpeg may hold (CommandLine::memory_limit): past it its allocations fail and the run
  // fails with FFmpeg's own text.
  std::optional<std::uint64_t> memory_limit = platform::sidecar_memory_limit();
};

// Runs FFmpeg once over the plan, writing to a fresh file beside the output that replaces it
// only when FFmpeg has finished it; a cancelled or failed run leaves the output path untouched.
// Every step reaches the file through the held folder, and the folders above it are checked
// again for the data folder just before the rename (check_outside_data_folder). The caller
// holds the record of the plan's files (hold_export_record) until this returns.
Result<ExportResult> run_export_ffmpeg(App& app, ExportClaim& claim, const RunPlan& plan);

}  // namespace vx::exporter
