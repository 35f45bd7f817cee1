#pragma once
// Where the program's folders are on this system.
#include <filesystem>

#include "base/result.hpp"

namespace vx::platform {

inline constexpr std::string_view kAppIdentifier = "com.vexa.studio";

// The per-user data folder of the application ("unknown path" when it cannot be resolved).
Result<std::filesystem::path> app_data_dir();
// The folder of the running executable.
Result<std::filesystem::path> executable_dir();
std::filesystem::path temp_dir();

}  // namespace vx::platform
