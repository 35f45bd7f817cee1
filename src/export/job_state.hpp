#pragma once
// The process-wide state of the export job, as the command bodies receive it ("proc").
#include "lib/command.hpp"
#include "lib/guarded.hpp"
#include "platform/process.hpp"

namespace vx {

struct ExportState {
  platform::ChildHandle child;  // the running export child, if any
  bool canceled = false;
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
