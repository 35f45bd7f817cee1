#pragma once
#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::update {

Result<json::Out> update_check(App& app);
Result<Null> update_install(App& app);

}  // namespace vx::update
