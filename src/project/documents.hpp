#pragma once
// The editor project, the library of named documents, voice-over recordings and the path test,
// kept in the per-user data folder. Documents are opaque text: stored and returned as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::project {

Result<std::optional<std::string>> project_load(App& app);
Result<Null> project_save(App& app, std::string json);
Result<std::optional<std::string>> library_read(App& app, std::string key);
Result<Null> library_write(App& app, std::string key, std::string json);
Result<Null> library_delete(App& app, std::string key);
Result<std::string> save_recording(App& app, std::vector<std::uint8_t> bytes, std::string ext);
Result<std::vector<bool>> paths_exist(std::vector<std::string> paths);

// The kept characters of a library key (ASCII letters, digits, '-'), at most `limit`.
std::string sanitize_library_key(std::string_view text, std::size_t limit);
// The kept characters of a recording extension (ASCII letters, digits), at most `limit`.
std::string sanitize_recording_ext(std::string_view text, std::size_t limit);

}  // namespace vx::project
