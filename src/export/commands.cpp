#include "export/commands.hpp"

namespace vx::exporter {

namespace {
Unexpected not_yet() { return fail("export is not available yet"); }
}  // namespace

Result<json::Out> export_render(App&, RenderManifest, ExportProc&) { return not_yet(); }
Result<Null> cancel_export(ExportProc&) { return not_yet(); }

}  // namespace vx::exporter
