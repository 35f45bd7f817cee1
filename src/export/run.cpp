/*
 * Runs one export's FFmpeg process and keeps the one-export-at-a-time job state it shares with
 * cancels. The free state functions run under ExportProc's lock through ExportClaim. The claim
 * takes the job, records the child and short probe runs so a cancel can kill them, and gives the
 * job back on every way out. run_export_ffmpeg writes to a temporary file in the held folder,
 * turns progress lines into throttled events and keeps the last error lines. It renames the file
 * into place only when FFmpeg exits with code 0.
 */
#include "export/run.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "export/output_path.hpp"
#include "media/ffmpeg.hpp"
#include "media/output.hpp"
#include "media/run.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

void to_json(json::Out& j, const ExportProgress& p) {
  j = json::Out{{"percent", p.percent}, {"outTimeSec", p.outTimeSec}, {"totalSec", p.totalSec}};
}

void to_json(json::Out& j, const ExportResult& r) {
  j = json::Out{{"outputPath", r.outputPath}, {"canceled", r.canceled}};
}

namespace {

constexpr std::int64_t kMicros = 1'000'000;

// a × m + b, or none when it leaves the int64 range.
std::optional<std::int64_t> mul_add(std::int64_t a, std::int64_t m, std::int64_t b) {
  std::int64_t r = 0;
  // Both the product and the sum are checked, so a huge hour count yields none instead of
  // wrapping.
  if (__builtin_mul_overflow(a, m, &r) || __builtin_add_overflow(r, b, &r)) return std::nullopt;
  return r;
}

// "H:M:S[.fraction]" without further trimming of its pieces; the fraction counts to six digits.
std::optional<std::int64_t> clock_micros(std::string_view rest) {
  const std::size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  // A missing fraction counts as 0, and a fraction is padded or cut to six digits: ".5" becomes
  // 500000 µs and ".1234567" becomes 123456.
  std::string fraction(dot == std::string_view::npos ? std::string_view("0") : rest.substr(dot + 1));
  fraction.resize(6, '0');

  std::int64_t hms[3] = {};
  std::size_t start = 0;
  for (std::int64_t& part : hms) {
    // Fewer than three parts push start past the end: with "1:2", the third part begins at 4, past
    // size 3.
    if (start > whole.size()) return std::nullopt;
    const std::size_t colon = std::min(whole.find(':', start), whole.size());
    auto v = media::read_i64(whole.substr(start, colon - start));
    if (!v) return std::nullopt;
    part = *v;
    start = colon + 1;
  }
  const auto frac = media::read_i64(fraction);
  if (!frac) return std::nullopt;
  auto seconds = mul_add(hms[0], 3600, 0);
  if (seconds) seconds = mul_add(hms[1], 60, *seconds);
  if (seconds) seconds = mul_add(hms[2], 1, *seconds);
  if (!seconds) return std::nullopt;
  // Example: "01:02:03.5" gives 3600 + 120 + 3 = 3723 s, then 3723 × 1000000 + 500000 = 3723500000
  // µs.
  return mul_add(*seconds, kMicros, *frac);
}

}  // namespace

std::optional<std::int64_t> parse_progress_line(std::string_view line) {
  constexpr std::string_view kUs = "out_time_us=";
  constexpr std::string_view kClock = "out_time=";
  line = media::trim(line);
  // "out_time_us=N/A" is FFmpeg's way of saying "no time yet", never a clock value.
  if (line.starts_with(kUs)) return media::read_i64(media::trim(line.substr(kUs.size())));
  if (line.starts_with(kClock)) return clock_micros(media::trim(line.substr(kClock.size())));
  return std::nullopt;
}

std::string tail_chars(std::string_view text, std::size_t n) {
  std::size_t cut = text.size();
  // Walks back counting only bytes that are not continuation bytes (10xxxxxx). Each counted byte
  // starts a scalar value, so "héllo" with n = 4 stops on the lead byte of "é" and returns "éllo".
  for (std::size_t seen = 0; cut > 0 && seen < n;) {
    --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) ++seen;
  }
  return std::string(text.substr(cut));
}

std::optional<ExportProgress> ProgressMeter::step(std::int64_t out_time_us) {
  const double out = std::max(static_cast<double>(out_time_us) / kMicros, 0.0);
  double percent = -1;
  // Without a total, percent stays -1 and every step is sent. With one, percent is capped at 100
  // and moves under half a point are dropped. last_sent_ starts at -2, so the first step always
  // goes. With a total of 10 s, 0.03 s gives 0.3% and is sent, then 0.6% is dropped.
  if (total_ > 0) {
    percent = std::min(out / total_ * 100.0, 100.0);
    if (std::abs(percent - last_sent_) < 0.5) return std::nullopt;
  }
  last_sent_ = percent;
  return ExportProgress{percent, out, total_};
}

void ErrorTail::add(std::string_view line) {
  lines_.emplace_back(line);
  while (lines_.size() > kLines) lines_.pop_front();
}

std::string ErrorTail::detail(std::optional<std::int32_t> exit_code) const {
  std::string joined;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) joined += '\n';
    joined += lines_[i];
  }
  // Cut to the last kChars characters; if only whitespace remains, the exit code is reported, or
  // "unknown" when there is none.
  std::string tail = tail_chars(joined, kChars);
  if (!media::trim(tail).empty()) return tail;
  return "ffmpeg exited with code " + (exit_code ? std::to_string(*exit_code) : "unknown");
}

bool claim_export(ExportState& s, std::uint64_t arrival) {
  if (s.busy) return false;
  s.busy = true;
  // If a cancel arrived 5th, an export whose call came 4th claims with the mark set and its stop
  // already requested, while one that came 6th starts clear.
  s.canceled = arrival < s.canceled_before;
  // A fresh stop source per claim keeps an earlier export's request from carrying over.
  s.stop = {};
  if (s.canceled) s.stop.request_stop();
  s.child.reset();
  s.probes.clear();
  return true;
}

bool attach_export_child(ExportState& s, platform::ChildHandle child) {
  if (s.canceled) {
    (void)child->kill();
    return true;
  }
  s.child = std::move(child);
  return false;
}

bool attach_export_probe(ExportState& s, platform::ChildHandle probe) {
  if (s.canceled) {
    (void)probe->kill();
    return true;
  }
  s.probes.push_back(std::move(probe));
  return false;
}

void detach_export_probe(ExportState& s, const platform::ChildHandle& probe) {
  std::erase(s.probes, probe);
}

bool export_canceled(const ExportState& s) { return s.canceled; }

bool release_export(ExportState& s) {
  // The mark is read before it is cleared so the caller learns whether this export was cancelled.
  const bool canceled = s.canceled;
  s.child.reset();
  s.probes.clear();
  s.canceled = false;
  s.busy = false;
  return canceled;
}

void cancel_running_export(ExportState& s, std::uint64_t arrival) {
  // Raised even when no export is running, so exports whose calls came earlier but have not yet
  // claimed start cancelled.
  s.canceled_before = std::max(s.canceled_before, arrival);
  if (!s.busy) return;
  // The mark is set before the kill, under the lock the job reads it with.
  s.canceled = true;
  s.stop.request_stop();
  if (auto child = std::move(s.child)) (void)child->kill();
  for (const auto& probe : std::exchange(s.probes, {})) (void)probe->kill();
}

bool held_by_canceled_export(const ExportState& s) { return s.busy && s.canceled; }

Result<ExportClaim> ExportClaim::take(ExportProc& proc, std::uint64_t arrival) {
  // Waits, at most kCanceledLetGo, while a cancelled export still holds the job, then claims under
  // the lock. An empty result becomes kExportBusy; a failure of the wait itself is passed on.
  auto claimed = proc.with_when(
      [](const ExportState& s) { return !held_by_canceled_export(s); }, kCanceledLetGo,
      [arrival](ExportState& s) -> std::optional<std::stop_token> {
        if (!claim_export(s, arrival)) return std::nullopt;
        return s.stop.get_token();
      });
  if (!claimed) return fail(std::move(claimed.error()));
  if (!*claimed) return fail(std::string(kExportBusy));
  return ExportClaim(proc, std::move(**claimed));
}

ExportClaim::~ExportClaim() {
  if (proc_) (void)release();
}

Result<bool> ExportClaim::canceled() {
  return proc_->with([](ExportState& s) { return export_canceled(s); });
}

Result<bool> ExportClaim::attach(const platform::ChildHandle& child) {
  return proc_->with([&](ExportState& s) { return attach_export_child(s, child); });
}

Result<bool> ExportClaim::attach_probe(const platform::ChildHandle& probe) {
  return proc_->with([&](ExportState& s) { return attach_export_probe(s, probe); });
}

void ExportClaim::detach_probe(const platform::ChildHandle& probe) {
  // A poisoned state forgets nothing more; release reports it.
  (void)proc_->with([&](ExportState& s) { detach_export_probe(s, probe); });
}

Result<bool> ExportClaim::release() {
  // proc_ is nulled first so the destructor never releases a second time.
  ExportProc* proc = std::exchange(proc_, nullptr);
  return proc->with([](ExportState& s) { return release_export(s); });
}

namespace {

// The file FFmpeg writes: in the output's held folder, so the final rename stays on one file
// system, under the name the job recorded (temp_output_path). Removed unless kept.
class TempOutput {
 public:
  static Result<TempOutput> create(const OutputTarget& target) {
    if (auto made = target.folder.create_new_file(target.temp_name); !made)
      return fail(step_error("export file create failed", made.error().text));
    return TempOutput(target);
  }
  // The moved-from object loses its target, so only one destructor removes the file.
  TempOutput(TempOutput&& o) noexcept : target_(std::exchange(o.target_, nullptr)) {}
  TempOutput& operator=(TempOutput&&) = delete;
  ~TempOutput() {
    // Removes the temporary file on every way out that did not rename it, including failures and
    // cancels.
    if (target_) (void)target_->folder.remove_file(target_->temp_name);
  }

  // The name FFmpeg is given: through the folder it was passed, not the folder's path.
  std::string ffmpeg_path() const { return target_->folder.child_path(target_->temp_name); }
  platform::IoResult<platform::Metadata> metadata() const {
    return target_->folder.entry_metadata(target_->temp_name);
  }
  Result<Null> move_to_output() {
    if (auto r = target_->folder.rename(target_->temp_name, target_->name); !r)
      return fail(step_error("export file rename failed", r.error().text));
    target_ = nullptr;
    return Null{};
  }

 private:
  explicit TempOutput(const OutputTarget& target) : target_(&target) {}
  const OutputTarget* target_;
};

}  // namespace

Result<ExportResult> run_export_ffmpeg(App& app, ExportClaim& claim, const RunPlan& plan) {
  // A cancel during the checks and graph building ends the export here, before FFmpeg runs.
  auto canceled_early = claim.canceled();
  if (!canceled_early) return fail(std::move(canceled_early.error()));
  if (*canceled_early) return ExportResult{"", true};

  std::optional<OutputTarget> opened;
  // Without a planned target the folder is opened now; `opened` keeps it alive because `target`
  // refers into it.
  if (!plan.target) {
    auto target = open_output_target(plan.output_path);
    if (!target) return fail(std::move(target.error()));
    opened = std::move(*target);
  }
  const OutputTarget& target = plan.target ? *plan.target : *opened;
  auto temp = TempOutput::create(target);
  if (!temp) return fail(std::move(temp.error()));
  std::vector<std::string> args = plan.args;
  args.push_back(media::file_arg(temp->ffmpeg_path()));

  // While every place for a child is taken the render waits in the spawner's queue; a cancel
  // ends the wait.
  auto spawned = media::spawn_ffmpeg(app, args, {std::nullopt, claim.stop()}, &target.folder,
                                     plan.memory_limit);
  if (!spawned) {
    // A failed spawn after a stop request counts as cancellation.
    if (claim.stop().stop_requested()) return ExportResult{"", true};
    return fail(std::move(spawned.error()));
  }
  const platform::ChildHandle child = std::move(*spawned);
  // When the export was cancelled, attach has already killed the child and the read below just
  // sees it end. If attach fails, nothing in the state owns the child, so it is ended here.
  if (auto attached = claim.attach(child); !attached) {
    media::end_child(*child);
    return fail(std::move(attached.error()));
  }

  ProgressMeter meter(plan.durationSec);
  ErrorTail errors;
  // The temporary file's size and modification time count as progress too; the baseline starts at
  // the first progress line.
  media::RunStall stall(
      plan.stall,
      [&]() -> std::optional<media::OutputState> {
        auto meta = temp->metadata();
        if (!meta) return std::nullopt;
        return media::OutputState{meta->size, meta->modified_ns};
      },
      media::RunStall::Baseline::FirstProgressLine);
  const media::ChildEnd end = media::read_child(
      *child,
      [&](std::string_view line) {
        const auto us = parse_progress_line(line);
        stall.progress_line(line, us);
        if (us)
          if (auto p = meter.step(*us)) app.emit(kProgressEvent, json::to_out(*p));
      },
      [&](std::string_view line) { errors.add(line); }, &stall.watch());
  if (plan.work) (void)plan.work->remove();
  if (end.error) return fail(step_error("export process error", *end.error));
  if (end.stopped) return fail(step_error("export failed", stall.text()));

  // Released before deciding, which reads the cancel mark and frees the job for the next export;
  // earlier returns leave this to the destructor.
  auto canceled = claim.release();
  if (!canceled) return fail(std::move(canceled.error()));
  // Exit code 0 means FFmpeg finished the file, even when a cancel came too late to stop it.
  if (end.code == 0) {
    auto meta = temp->metadata();
    // Exit code 0 still fails when the file is missing, not regular, or empty.
    if (!meta || !meta->is_regular) return fail("export finished but no output file was written");
    if (meta->size == 0) return fail("export produced an empty file");
    // The folder may have been moved since it was checked: it is the one held, wherever it is.
    if (auto ok = check_outside_data_folder(app, target.folder, plan.output_path); !ok)
      return fail(std::move(ok.error()));
    if (auto moved = temp->move_to_output(); !moved) return fail(std::move(moved.error()));
    return ExportResult{plan.output_path, false};
  }
  // A non-zero exit after a cancel reports cancellation; otherwise the failure carries FFmpeg's
  // last error lines.
  if (*canceled) return ExportResult{"", true};
  return fail(step_error("export failed", errors.detail(end.code)));
}

}  // namespace vx::exporter
