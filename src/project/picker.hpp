#pragma once
#include "json/write.hpp"
#include "lib/app.hpp"
#include "lib/result.hpp"

namespace vx::project {

Result<json::Out> pick_media(App& app);

}  // namespace vx::project
