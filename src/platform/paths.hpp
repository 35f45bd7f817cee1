#pragma once
// Where the program's folders are on this system.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vx::platform {

inline constexpr std::string_view kAppIdentifier = "com.vexa.studio";

// The per-user data folder of the application ("unknown path" when it cannot be resolved).
Result<std::filesystem::path> app_data_dir();
// The folder of the running executable.
Result<std::filesystem::path> executable_dir();
std::filesystem::path temp_dir();
// The running executable itself.
Result<std::filesystem::path> executable_path();

// The local path of a "file:" URL (scheme in any case) whose host is absent or "localhost":
// "/" and each path segment percent-decoded. None for another scheme or host, a segment that
// does not decode to UTF-8, or a path with NUL, which names no file.
std::optional<std::filesystem::path> path_from_file_url(std::string_view url);

}  // namespace vx::platform
