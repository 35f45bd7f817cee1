#pragma once
// The settings of the update component, kept among the configuration's plug-in settings.
#include <string>
#include <vector>

#include "base/result.hpp"
#include "json/read.hpp"

namespace vx::config {

struct AppConfiguration;

// The "updater" plug-in settings. Serialised as {"endpoints":[...],"pubkey":"..."}.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key file; empty: none configured
  friend bool operator==(const UpdaterSettings&, const UpdaterSettings&) = default;
};

json::Value updater_settings_json(const UpdaterSettings& settings);
// Reads the object back; unknown keys are ignored, both keys are required.
Result<UpdaterSettings> read_updater_settings(const json::Value& value);

// The update component's settings from "updater" of `plugin_settings`. Errors, for the line
// "updater unavailable (self-update disabled): {}":
//   "no updater public key is configured"          (the build left VX_UPDATER_PUBKEY empty)
//   "no \"updater\" plug-in settings are configured"
//   a reader message when the stored object is malformed.
Result<UpdaterSettings> updater_settings(const AppConfiguration& config);

}  // namespace vx::config
