// The program's own commands: name, kind, parameters in binding order, body.
#include "app/command_table.hpp"

#include "enhance/enhance.hpp"
#include "export/commands.hpp"
#include "project/documents.hpp"
#include "project/picker.hpp"
#include "project/secure.hpp"
#include "proxy/commands.hpp"
#include "update/update.hpp"

namespace vx {

std::span<const CommandSpec> command_table() {
  using enum Kind;
  static const std::vector<CommandSpec> table = {
      command<&project::project_load>("project_load", Sync, {"app"}),
      command<&project::project_save>("project_save", Sync, {"app", "json"}),
      command<&project::library_read>("library_read", Sync, {"app", "key"}),
      command<&project::library_write>("library_write", Sync, {"app", "key", "json"}),
      command<&project::library_delete>("library_delete", Sync, {"app", "key"}),
      command<&project::save_recording>("save_recording", Sync, {"app", "bytes", "ext"}),
      command<&project::paths_exist>("paths_exist", Sync, {"paths"}),
      command<&project::secure_get>("secure_get", Sync, {"key"}),
      command<&project::secure_set>("secure_set", Sync, {"key", "value"}),
      command<&project::secure_delete>("secure_delete", Sync, {"key"}),
      command<&project::pick_media>("pick_media", Async, {"app"}),
      command<&update::update_check>("update_check", Async, {"app"},
                                     &update::update_check_lane()),
      command<&update::update_install>("update_install", Async, {"app"}),
      command<&enhance::enhance_local>("enhance_local", Async, {"app", "inputPath", "opts"}),
      command<&proxy::probe_media>("probe_media", Async, {"app", "path"}),
      command<&proxy::make_proxy>("make_proxy", Async,
                                  {"app", "procs", "key", "path", "totalSec", "height"}),
      command<&proxy::cancel_proxy>("cancel_proxy", Sync, {"procs", "key"}),
      command<&proxy::proxy_key>("proxy_key", Sync, {"path"}),
      command<&proxy::proxy_lookup>("proxy_lookup", Sync, {"app", "key", "height"}),
      command<&proxy::proxy_remove>("proxy_remove", Sync, {"app", "key"}),
      command<&proxy::proxy_storage>("proxy_storage", Sync, {"app"}),
      command<&proxy::proxy_clear_all>("proxy_clear_all", Sync, {"app"}),
      command<&proxy::split_audio>("split_audio", Async, {"app", "key", "path", "streams"}),
      command<&exporter::export_render>("export_render", Async, {"app", "manifest", "proc"}),
      command<&exporter::cancel_export>("cancel_export", Sync, {"proc"}),
      command<&exporter::pick_export_path>("pick_export_path", Async, {"app", "defaultName"}),
  };
  return table;
}

std::span<const std::string_view> command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const CommandSpec& c : command_table()) out.push_back(c.name);
    return out;
  }();
  return names;
}

}  // namespace vx
