// The export path: the user chooses the output file in the native save dialog. Nothing is
// created or tested here; the export writes to the path its manifest names.
#include "export/commands.hpp"
#include "platform/fs.hpp"

namespace vx::exporter {

namespace pf = vx::platform;

Result<std::optional<std::string>> pick_export_path(App& app, std::string defaultName) {
  auto chosen = app.dialogs().save_file(defaultName);
  if (!chosen) return std::optional<std::string>();
  auto path = pf::local_path(*chosen);
  if (!path) return std::optional<std::string>();
  return std::optional<std::string>(pf::path_text(*path));
}

}  // namespace vx::exporter
