/*
 * Moves the update component's settings between JSON and UpdaterSettings, and fetches them from
 * the configuration's "updater" plug-in entry: updater_settings looks the entry up, reads it with
 * read_updater_settings, then applies a check that the reader does not make.
 */
#include "config/updater.hpp"

#include <array>

#include "config/app_context.hpp"

namespace vx::config {

json::Value updater_settings_json(const UpdaterSettings& settings) {
  // A plain (sorted) object: "endpoints" precedes "pubkey" whatever the insertion order.
  json::Value out = json::Value::object();
  out["endpoints"] = settings.endpoints;
  out["pubkey"] = settings.pubkey;
  return out;
}

Result<UpdaterSettings> read_updater_settings(const json::Value& value) {
  static constexpr std::array<json::Field<UpdaterSettings>, 2> fields{{
      {"endpoints", json::Absent::Required, json::member<&UpdaterSettings::endpoints>},
      {"pubkey", json::Absent::Required, json::member<&UpdaterSettings::pubkey>},
  }};
  static const json::Record<UpdaterSettings> rec{"struct UpdaterSettings", fields};
  if (!value.is_object()) return fail(json::invalid_type(value, rec.expecting));
  return json::read_record(value, rec);
}

Result<UpdaterSettings> updater_settings(const AppConfiguration& config) {
  const auto it = config.plugin_settings.find("updater");
  if (it == config.plugin_settings.end())
    return fail("no \"updater\" plug-in settings are configured");
  auto settings = read_updater_settings(it->second);
  if (!settings) return fail(std::move(settings.error()));
  // The reader accepts an empty pubkey like any other text; only this step turns it into an error,
  // so a successful read_updater_settings alone does not show that a key is set.
  if (settings->pubkey.empty()) return fail("no updater public key is configured");
  return settings;
}

}  // namespace vx::config
