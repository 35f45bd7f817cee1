#pragma once
// Small secrets of the page, kept in the operating system's credential store.
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vx::project {

Result<std::optional<std::string>> secure_get(std::string key);
Result<Null> secure_set(std::string key, std::string value);
Result<Null> secure_delete(std::string key);

}  // namespace vx::project
