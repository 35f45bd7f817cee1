/*
 * Export commands: a render claims the export process for its call's sequence number and runs the
 * whole job under that claim, while a cancel passes its own sequence number to
 * cancel_running_export inside proc.with.
 */
#include "export/commands.hpp"

#include "export/job.hpp"

namespace vx::exporter {

Result<ExportResult> export_render(App& app, RenderManifest manifest, ExportProc& proc,
                                   Arrival arrival) {
  auto claim = ExportClaim::take(proc, arrival.seq);
  if (!claim) return fail(std::move(claim.error()));
  return run_export_job(app, manifest, *claim);
}

Result<Null> cancel_export(ExportProc& proc, Arrival arrival) {
  auto done = proc.with([&](ExportState& s) { cancel_running_export(s, arrival.seq); });
  if (!done) return fail(std::move(done.error()));
  return Null{};
}

}  // namespace vx::exporter
