#pragma once
// The process-wide state of the proxy jobs, as the command bodies receive it ("procs").
#include <cstdint>
#include <map>
#include <stop_token>
#include <string>

#include "lib/command.hpp"
#include "lib/guarded.hpp"
#include "lib/pending_calls.hpp"
#include "platform/process.hpp"

namespace vx {

// One running proxy job, registered as soon as its call has bound its arguments, so that a
// cancel counts even before FFmpeg has started. The cancel mark is the job's own: every job of
// a cancelled key answers `canceled`, and a cancel that finds no job leaves nothing behind.
struct ProxyJob {
  std::string key;
  std::string output;           // the proxy file name it writes; no two running jobs share one
  platform::ChildHandle child;  // empty until FFmpeg has started
  bool canceled = false;
  std::stop_source stop;  // requested with the cancel: ends a wait for a place to start FFmpeg
};

namespace proxy {
// The make_proxy calls of the program that have arrived and not yet registered their job.
PendingCalls& make_proxy_calls();
}  // namespace proxy

struct ProxyState {
  std::map<std::uint64_t, ProxyJob> jobs;  // by job id
  std::uint64_t next_id = 1;
  // By key: every job whose call arrived before the key's last cancel is cancelled, started or
  // not yet registered. A mark is kept only while a call that arrived before it is still to
  // register, so a page's stream of cancels for keys that never come leaves nothing behind.
  std::map<std::string, std::uint64_t, std::less<>> canceled_before;
  std::map<std::uint64_t, std::string> marks_by_arrival;  // the same marks, oldest first
  PendingCalls* calls = &proxy::make_proxy_calls();  // a test gives its own
};

struct ProxyProcs : Guarded<ProxyState> {
  ProxyProcs() : Guarded("proxy state poisoned") {}
};

namespace detail {
inline constexpr std::string_view procs_name = "procs";
template <>
struct Param<ProxyProcs&> : InjectedState<ProxyProcs, procs_name> {};
}  // namespace detail

}  // namespace vx
