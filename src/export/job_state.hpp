#pragma once
// The process-wide state of the export job, as the command bodies receive it ("proc").
#include <stop_token>
#include <vector>

#include "lib/command.hpp"
#include "lib/guarded.hpp"
#include "platform/process.hpp"

namespace vx {

// One export at a time: `busy` from the moment its call has bound its arguments until its
// reply. The cancel mark is that export's own, set when the next one claims the state only if
// a cancel arrived after that export's call did.
struct ExportState {
  bool busy = false;
  platform::ChildHandle child;  // the running export child, if any
  std::vector<platform::ChildHandle> probes;  // its short runs before the render while they run
  bool canceled = false;
  // Requested with the mark: ends the export's every wait for a place to start FFmpeg. A fresh
  // one for each export.
  std::stop_source stop;
  // Every export whose call arrived before this one is cancelled, started or not.
  std::uint64_t canceled_before = 0;
};

struct ExportProc : Guarded<ExportState> {
  ExportProc() : Guarded("export state poisoned") {}
};

namespace detail {
inline constexpr std::string_view proc_name = "proc";
template <>
struct Param<ExportProc&> : InjectedState<ExportProc, proc_name> {};
}  // namespace detail

}  // namespace vx
