#pragma once
// The export commands: render a manifest, cancel the running export, choose the export path.
#include <optional>
#include <string>

#include "export/manifest.hpp"
#include "export/run.hpp"
#include "json/write.hpp"
#include "lib/app.hpp"
#include "export/job_state.hpp"
#include "base/result.hpp"

namespace vx::exporter {

Result<ExportResult> export_render(App& app, RenderManifest manifest, ExportProc& proc,
                                   Arrival arrival);
// Also reaches an export whose call arrived before this one and has not started yet.
Result<Null> cancel_export(ExportProc& proc, Arrival arrival);
Result<std::optional<std::string>> pick_export_path(App& app, std::string defaultName);

}  // namespace vx::exporter
