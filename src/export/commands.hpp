#pragma once
#include <optional>
#include <string>

#include "export/manifest.hpp"
#include "json/write.hpp"
#include "lib/app.hpp"
#include "export/job_state.hpp"
#include "base/result.hpp"

namespace vx::exporter {

Result<json::Out> export_render(App& app, RenderManifest manifest, ExportProc& proc);
Result<Null> cancel_export(ExportProc& proc);
Result<std::optional<std::string>> pick_export_path(App& app, std::string defaultName);

}  // namespace vx::exporter
