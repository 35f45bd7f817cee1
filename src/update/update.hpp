#pragma once
// The self-update commands, on the update component registered at start-up. Without one both
// answer "self-update is disabled in this build".
#include "json/write.hpp"
#include "lib/app.hpp"
#include "lib/runtime.hpp"
#include "base/result.hpp"

namespace vx::update {

inline constexpr std::string_view kDisabled = "self-update is disabled in this build";

// UpdateInfo {version, currentVersion, notes} of a newer release, or null.
Result<json::Out> update_check(App& app);
// The lane update_check runs in: at most two checks ask the update server at once, and the
// calls made meanwhile wait their turn without holding a thread. (update_install needs none:
// its install slot turns away every call but one.)
TaskLane& update_check_lane();
// Downloads, verifies and installs the newer release; on success the process ends instead.
Result<Null> update_install(App& app);

}  // namespace vx::update
