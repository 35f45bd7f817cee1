#pragma once
// The process-wide state of the proxy jobs, as the command bodies receive it ("procs").
#include <cstdint>
#include <map>
#include <string>

#include "lib/command.hpp"
#include "lib/guarded.hpp"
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
};

struct ProxyState {
  std::map<std::uint64_t, ProxyJob> jobs;  // by job id
  std::uint64_t next_id = 1;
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
