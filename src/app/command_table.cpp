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

// The table is built once, on the first call, and every call returns a view of that same static
// vector. The spans handed out stay valid as long as the vector does.
std::span<const CommandSpec> command_table() {
  using enum Kind;
  using enum Lane;
  using enum Access;
  // Entries keep their listed order. command_names reports them in this order, and
  // command_placement takes the first entry whose name matches, so only the earlier entry's
  // placement would ever be found for a name listed twice.
  static const std::vector<CommandSpec> table = {
      command<&project::project_load>("project_load", Sync, Documents, {"app"}),
      command<&project::project_save>("project_save", Sync, Documents, {"app", "json"}, Writes),
      command<&project::library_read>("library_read", Sync, Documents, {"app", "key"}),
      command<&project::library_write>("library_write", Sync, Documents, {"app", "key", "json"},
                                       Writes),
      command<&project::library_delete>("library_delete", Sync, Documents, {"app", "key"}, Writes),
      command<&project::save_recording>("save_recording", Sync, Documents,
                                        {"app", "bytes", "ext"}, Writes),
      command<&project::paths_exist>("paths_exist", Sync, Paths, {"paths"}),
      command<&project::secure_get>("secure_get", Sync, Secrets, {"key"}),
      command<&project::secure_set>("secure_set", Sync, Secrets, {"key", "value"}),
      command<&project::secure_delete>("secure_delete", Sync, Secrets, {"key"}),
      command<&project::pick_media>("pick_media", Async, Free, {"app"}),
      command<&update::update_check>("update_check", Async, Free, {"app"}, Reads,
                                     &update::update_check_lane()),
      command<&update::update_install>("update_install", Async, Free, {"app"}),
      command<&enhance::enhance_local>("enhance_local", Async, Paths, {"app", "inputPath", "opts"}),
      command<&proxy::probe_media>("probe_media", Async, Paths, {"app", "path", "hold"},
                                   ReadsUntilAnswered),
      command<&proxy::make_proxy>("make_proxy", Async, Paths,
                                  {"app", "procs", "key", "path", "totalSec", "height", "arrival"},
                                  Reads, nullptr, &proxy::make_proxy_calls()),
      command<&proxy::cancel_proxy>("cancel_proxy", Sync, Cancel, {"procs", "key", "arrival"}),
      command<&proxy::proxy_key>("proxy_key", Sync, Paths, {"path"}),
      command<&proxy::proxy_lookup>("proxy_lookup", Sync, Proxies, {"app", "key", "height"}),
      command<&proxy::proxy_remove>("proxy_remove", Sync, Proxies, {"app", "key"}, Writes),
      command<&proxy::proxy_storage>("proxy_storage", Sync, Proxies, {"app"}),
      command<&proxy::proxy_clear_all>("proxy_clear_all", Sync, Proxies, {"app"}, Writes),
      command<&proxy::split_audio>("split_audio", Async, Paths, {"app", "key", "path", "streams"}),
      command<&exporter::export_render>("export_render", Async, Paths,
                                        {"app", "manifest", "proc", "arrival"}),
      command<&exporter::cancel_export>("cancel_export", Sync, Cancel, {"proc", "arrival"}),
      command<&exporter::pick_export_path>("pick_export_path", Async, Free, {"app", "defaultName"}),
  };
  return table;
}

// This is a linear, exact, case-sensitive scan over the table on every lookup. Any name not in the
// table, the empty string included, yields nullopt.
std::optional<Placement> command_placement(std::string_view name) {
  for (const CommandSpec& c : command_table())
    if (c.name == name) return c.placement;
  return std::nullopt;
}

std::span<const std::string_view> command_names() {
  // The names are gathered once, on first use, through an immediately invoked lambda. The views
  // refer to the names held by the static table, so they last as long as that table.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const CommandSpec& c : command_table()) out.push_back(c.name);
    return out;
  }();
  return names;
}

}  // namespace vx
