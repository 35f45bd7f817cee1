#pragma once
#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::project {

Result<json::Out> pick_media(App& app);

}  // namespace vx::project
