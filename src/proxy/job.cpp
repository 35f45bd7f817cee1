#include "proxy/job.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/fs.hpp"
#include "media/ffmpeg.hpp"
#include "proxy/naming.hpp"
#include "proxy/probe.hpp"
#include "media/output.hpp"
#include "media/run.hpp"
#include "media/stall_watch.hpp"

namespace vx::proxy {

void to_json(json::Out& j, const ProxyProgress& p) {
  j = json::Out{{"key", p.key},
                {"percent", p.percent},
                {"outTimeSec", p.outTimeSec},
                {"totalSec", p.totalSec},
                {"etaSec", p.etaSec}};
}

void to_json(json::Out& j, const ProxyResult& r) {
  j = json::Out{{"path", r.path}, {"canceled", r.canceled}};
}

namespace {

// Truncates towards zero, saturating; NaN becomes 0.
std::int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  constexpr double lim = 9223372036854775808.0;  // 2^63
  if (d >= lim) return std::numeric_limits<std::int64_t>::max();
  if (d <= -lim) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<std::int64_t> parse_progress_line(std::string_view line) {
  constexpr std::string_view kMicros = "out_time_us=";
  constexpr std::string_view kClock = "out_time=";
  if (line.starts_with(kMicros)) return media::read_i64(media::trim(line.substr(kMicros.size())));
  if (line.starts_with(kClock)) {
    auto sec = parse_clock_seconds(media::trim(line.substr(kClock.size())));
    if (!sec) return std::nullopt;
    return saturating_i64(*sec * 1'000'000.0);
  }
  return std::nullopt;
}

std::optional<ProxyProgress> ProgressMeter::step(std::int64_t out_time_us, double elapsed_sec) {
  double out = static_cast<double>(out_time_us) / 1'000'000.0;
  if (out < 0) out = 0;
  const double percent = total_ > 0 ? std::min(out / total_ * 100.0, 100.0) : -1.0;
  double eta = -1.0;
  if (elapsed_sec > 0.5 && out > 0.5 && total_ > 0)
    eta = std::max(elapsed_sec / out * (total_ - out), 0.0);
  // The end is always reported, even when it is less than half a point after the last event.
  const bool finished = percent == 100 && last_sent_ != 100;
  if (!(percent < 0 || std::abs(percent - last_sent_) >= 0.5 || finished)) return std::nullopt;
  last_sent_ = percent;
  return ProxyProgress{key_, percent, out, total_, eta};
}

std::vector<std::string> proxy_args(std::string_view source, std::uint32_t requested_height,
                                    std::string_view output) {
  const std::string height = std::to_string(proxy_height(requested_height));
  // clang-format off
  std::vector<std::string> a = {
      "-y", "-hide_banner", "-loglevel", "error",
      "-i", media::file_arg(source),
      "-map", "0:v:0", "-map", "0:a:0?",
      "-vf", "scale=-2:" + height};
  const auto h264 = media::h264_args();
  a.insert(a.end(), h264.begin(), h264.end());
  a.insert(a.end(), {
      "-b:v", std::string(proxy_video_bitrate(requested_height)),
      "-c:a", "aac", "-b:a", "128k",
      "-movflags", "+faststart",
      "-progress", "pipe:1", "-nostats",
      media::file_arg(output)});
  // clang-format on
  return a;
}

PendingCalls& make_proxy_calls() {
  static PendingCalls calls;
  return calls;
}

namespace {

// Forgets the marks that no call still to register arrived before.
void drop_spent_marks(ProxyState& s) {
  const std::uint64_t oldest = s.calls->oldest();
  while (!s.marks_by_arrival.empty() &&
         (oldest == 0 || s.marks_by_arrival.begin()->first <= oldest)) {
    s.canceled_before.erase(s.marks_by_arrival.begin()->second);
    s.marks_by_arrival.erase(s.marks_by_arrival.begin());
  }
}

}  // namespace

bool held_by_canceled_job(const ProxyState& s, std::string_view output) {
  for (const auto& [id, job] : s.jobs)
    if (job.output == output && job.canceled) return true;
  return false;
}

Result<std::uint64_t> register_job(ProxyState& s, std::string key, std::string output,
                                   std::uint64_t arrival) {
  // Whatever comes of it, this call has read the marks it was owed.
  struct Registered {
    ProxyState& s;
    std::uint64_t arrival;
    ~Registered() {
      s.calls->registered(arrival);
      drop_spent_marks(s);
    }
  } registered{s, arrival};
  for (const auto& [id, job] : s.jobs)
    if (job.output == output) return fail(std::string(kOutputBusy));
  const std::uint64_t id = s.next_id++;
  const auto mark = s.canceled_before.find(key);
  const bool canceled = mark != s.canceled_before.end() && arrival < mark->second;
  s.jobs.emplace(id, ProxyJob{std::move(key), std::move(output), nullptr, canceled, {}});
  return id;
}

bool attach_child(ProxyState& s, std::uint64_t id, platform::ChildHandle child) {
  auto it = s.jobs.find(id);
  if (it == s.jobs.end()) return false;
  it->second.child = std::move(child);
  if (it->second.canceled) it->second.child->kill();
  return it->second.canceled;
}

bool is_canceled(const ProxyState& s, std::uint64_t id) {
  auto it = s.jobs.find(id);
  return it != s.jobs.end() && it->second.canceled;
}

std::stop_token cancel_token(const ProxyState& s, std::uint64_t id) {
  auto it = s.jobs.find(id);
  return it == s.jobs.end() ? std::stop_token{} : it->second.stop.get_token();
}

bool take_job(ProxyState& s, std::uint64_t id) {
  drop_spent_marks(s);  // the calls answered without registering are known by now
  auto it = s.jobs.find(id);
  if (it == s.jobs.end()) return false;
  const bool canceled = it->second.canceled;
  s.jobs.erase(it);
  return canceled;
}

void cancel_jobs(ProxyState& s, std::string_view key, std::uint64_t arrival) {
  drop_spent_marks(s);
  const std::uint64_t oldest = s.calls->oldest();
  if (arrival && oldest && oldest < arrival) {
    auto [mark, added] = s.canceled_before.try_emplace(std::string(key), arrival);
    if (!added && mark->second < arrival) {
      s.marks_by_arrival.erase(mark->second);
      mark->second = arrival;
      added = true;
    }
    if (added) s.marks_by_arrival.emplace(arrival, mark->first);
  }
  for (auto& [id, job] : s.jobs) {
    if (job.key != key) continue;
    // The mark is set before the kill, under the lock the job reads it with.
    job.canceled = true;
    job.stop.request_stop();
    if (job.child) job.child->kill();
  }
}

namespace {

// The job's entry in the proxy state, taken out on every way out of the job.
class JobEntry {
 public:
  JobEntry(ProxyProcs& procs, std::uint64_t id) : procs_(procs), id_(id) {}
  ~JobEntry() {
    if (!taken_) take();
  }
  JobEntry(const JobEntry&) = delete;
  JobEntry& operator=(const JobEntry&) = delete;

  // The cancel mark, or the poisoned text.
  Result<bool> take() {
    taken_ = true;
    return procs_.with([&](ProxyState& s) { return take_job(s, id_); });
  }
  Result<bool> canceled() {
    return procs_.with([&](ProxyState& s) { return is_canceled(s, id_); });
  }
  Result<std::stop_token> stop_token() {
    return procs_.with([&](ProxyState& s) { return cancel_token(s, id_); });
  }
  Result<bool> attach(const platform::ChildHandle& child) {
    return procs_.with([&](ProxyState& s) { return attach_child(s, id_, child); });
  }

 private:
  ProxyProcs& procs_;
  std::uint64_t id_;
  bool taken_ = false;
};

void remove_quietly(const std::filesystem::path& p) { (void)platform::remove_file(p); }

// Reads the started FFmpeg to its end, sending its progress, and ends it once its output time,
// frame count and work file have all stood still for `stall_period`: an input that never ends
// (a live playlist, a FIFO) would otherwise keep it, its place and the job for good.
media::ChildEnd read_progress(App& app, platform::Child& child, const std::string& key,
                              double total_sec, const std::filesystem::path& work,
                              std::chrono::milliseconds stall_period) {
  const auto start = std::chrono::steady_clock::now();
  ProgressMeter meter(key, total_sec);
  media::RunStall stall(stall_period, media::look_at_files({work}),
                        media::RunStall::Baseline::FirstProgressLine);
  return media::read_child(
      child,
      [&](std::string_view line) {
        const auto us = parse_progress_line(line);
        stall.progress_line(line, us);
        if (!us) return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (auto p = meter.step(*us, elapsed)) app.emit(kProgressEvent, json::to_out(*p));
      },
      nullptr, &stall.watch());
}

}  // namespace

Result<ProxyResult> run_proxy_job(App& app, ProxyProcs& procs, std::string key, std::string path,
                                  double total_sec, std::uint32_t height, std::uint64_t arrival,
                                  std::chrono::milliseconds stall_period) {
  const std::string name = proxy_file_name(key, height);
  auto registered = procs.with_when(
      [&](const ProxyState& s) { return !held_by_canceled_job(s, name); }, kCanceledLetGo,
      [&](ProxyState& s) { return register_job(s, key, name, arrival); });
  if (!registered) return fail(std::move(registered.error()));
  if (!*registered) return fail(std::move(registered->error()));
  JobEntry entry(procs, **registered);

  auto dir = proxies_dir(app);
  if (!dir) return fail(std::move(dir.error()));
  const std::filesystem::path output = *dir / name;
  // FFmpeg writes under a work name and the proxy appears under its own name only once whole,
  // so a lookup never finds a half-written file, during a job or after a crash.
  const std::filesystem::path work = *dir / proxy_work_name(name);
  remove_quietly(*dir / unsuffixed_proxy_name(key));

  auto input = media::input_path(path);
  if (!input) {
    if (input.error().reason == platform::LocalFileRefusal::Reason::NotRegular)
      return fail(step_error(kPreviewFailed, input.error().text));
    return fail(std::string(kPreviewFailed));
  }

  auto canceled_early = entry.canceled();
  if (!canceled_early) return fail(std::move(canceled_early.error()));
  if (*canceled_early) return ProxyResult{"", true};
  auto stop = entry.stop_token();
  if (!stop) return fail(std::move(stop.error()));

  // While every place for a child is taken the job waits in the spawner's queue; a cancel ends
  // the wait.
  auto spawned = media::spawn_ffmpeg(app, proxy_args(*input, height, work.native()),
                                     platform::SpawnWait{std::nullopt, *stop});
  if (!spawned) {
    if (stop->stop_requested()) return ProxyResult{"", true};
    return fail(std::move(spawned.error()));
  }
  const platform::ChildHandle child = std::move(*spawned);
  if (auto attached = entry.attach(child); !attached) {
    media::end_child(*child);
    remove_quietly(work);
    return fail(std::move(attached.error()));
  }

  const media::ChildEnd end = read_progress(app, *child, key, total_sec, work, stall_period);
  if (end.error) {
    (void)entry.take();
    remove_quietly(work);
    return fail(step_error("proxy process error", *end.error));
  }
  // A stalled run, ended by the watch, has no exit code: it fails, or counts as cancelled.
  const std::optional<std::int32_t> code = end.code;

  auto canceled = entry.take();
  if (!canceled) {
    remove_quietly(work);
    return fail(std::move(canceled.error()));
  }
  // Exit code 0 means FFmpeg finished the file, even when a cancel came too late to stop it.
  if (code == 0) {
    if (platform::rename_file(work, output)) return ProxyResult{platform::path_text(output), false};
    remove_quietly(work);
    return fail(std::string(kPreviewFailed));
  }
  remove_quietly(work);
  if (*canceled) return ProxyResult{"", true};
  return fail(std::string(kPreviewFailed));
}

Result<ProxyResult> make_proxy(App& app, ProxyProcs& procs, std::string key, std::string path,
                               double totalSec, std::uint32_t height, Arrival arrival) {
  return run_proxy_job(app, procs, std::move(key), std::move(path), totalSec, height,
                       arrival.seq);
}

Result<Null> cancel_proxy(ProxyProcs& procs, std::string key, Arrival arrival) {
  auto done = procs.with([&](ProxyState& s) { cancel_jobs(s, key, arrival.seq); });
  if (!done) return fail(std::move(done.error()));
  return Null{};
}

}  // namespace vx::proxy
