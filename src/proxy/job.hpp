#pragma once
// The proxy job: one FFmpeg run that writes a 720- or 1080-line H.264/AAC preview of a media
// file into the proxy folder, with "proxy://progress" events and cancellation by key.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "json/write.hpp"
#include "lib/app.hpp"
#include "media/stall_watch.hpp"
#include "proxy/job_state.hpp"
#include "base/result.hpp"

namespace vx::proxy {

inline constexpr std::string_view kProgressEvent = "proxy://progress";
inline constexpr std::string_view kPreviewFailed = "couldn't build a preview for this file";
inline constexpr std::string_view kOutputBusy =
    "a proxy of this file at this height is already being built";

struct ProxyProgress {
  std::string key;
  double percent = 0;  // 0..100, or -1 when totalSec is not positive
  double outTimeSec = 0;
  double totalSec = 0;  // as the page passed it
  double etaSec = -1;   // -1 until it can be estimated
};
void to_json(json::Out& j, const ProxyProgress& p);

struct ProxyResult {
  std::string path;  // empty when cancelled
  bool canceled = false;
};
void to_json(json::Out& j, const ProxyResult& r);

// The microseconds of an "out_time_us=" or "out_time=" progress line; none for anything else.
std::optional<std::int64_t> parse_progress_line(std::string_view line);

// Turns output times into events, sending one only when the percent has moved by at least 0.5
// (or is -1), so the first measurement is always sent, and when it first reaches 100.
class ProgressMeter {
 public:
  ProgressMeter(std::string key, double total_sec) : key_(std::move(key)), total_(total_sec) {}
  std::optional<ProxyProgress> step(std::int64_t out_time_us, double elapsed_sec);

 private:
  std::string key_;
  double total_;
  double last_sent_ = -2.0;
};

// The FFmpeg arguments after the program name; `source` and `output` are given to FFmpeg as
// "file:" paths.
std::vector<std::string> proxy_args(std::string_view source, std::uint32_t requested_height,
                                    std::string_view output);

// The map operations on the proxy state, each run under its lock.
// Whether a cancelled job that has not ended yet writes `output`: a new job of that file waits
// for it (kCanceledLetGo at most) rather than being refused.
bool held_by_canceled_job(const ProxyState& s, std::string_view output);
// Registers a pending job whose call arrived `arrival`-th, cancelled already when a cancel of
// its key arrived after it; refused while a running job writes the same output file. The call
// counts as registered either way.
Result<std::uint64_t> register_job(ProxyState& s, std::string key, std::string output,
                                   std::uint64_t arrival = 0);
// Gives the job its child; true when it was cancelled meanwhile (the child is then killed).
bool attach_child(ProxyState& s, std::uint64_t id, platform::ChildHandle child);
bool is_canceled(const ProxyState& s, std::uint64_t id);
// What a wait of the job for a place to start FFmpeg watches; an empty token for an unknown id.
std::stop_token cancel_token(const ProxyState& s, std::uint64_t id);
// Takes the job out; its cancel mark.
bool take_job(ProxyState& s, std::uint64_t id);
// Marks every job of the key and kills its child; a job of the key whose call arrived before
// the cancel's (`arrival`-th) and is not registered yet is marked when it registers. Each of
// these and take_job forgets the marks that no call still to register needs.
void cancel_jobs(ProxyState& s, std::string_view key, std::uint64_t arrival = 0);

// The job. Its FFmpeg waits for a place as long as the job is not cancelled, and is ended as a
// failed build once it has made no progress for `stall_period` from its spawn.
Result<ProxyResult> run_proxy_job(App& app, ProxyProcs& procs, std::string key, std::string path,
                                  double total_sec, std::uint32_t height,
                                  std::uint64_t arrival = 0,
                                  std::chrono::milliseconds stall_period = media::kStallPeriod);

// Commands.
Result<ProxyResult> make_proxy(App& app, ProxyProcs& procs, std::string key, std::string path,
                               double totalSec, std::uint32_t height, Arrival arrival);
Result<Null> cancel_proxy(ProxyProcs& procs, std::string key, Arrival arrival);

}  // namespace vx::proxy
