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

// At start-up: removes the temporary files of saves that a process which is no longer running
// left behind (a crash or a kill between writing and renaming).
void sweep_leftovers(const App& app);

// The kept characters of a library key (ASCII letters, digits, '-'), at most `limit`.
std::string sanitize_library_key(std::string_view text, std::size_t limit);
// The file name of a library document without ".json": a key of only ASCII letters, digits and
// '-' within the length limit, lower-cased; any other key its reduction, '_' and 16 hex digits
// of the SHA-256 of the key with ASCII letters lowered, within the same limit. Distinct keys
// (case aside) never share a name.
std::string library_file_stem(std::string_view key);
// The kept characters of a recording extension (ASCII letters, digits), at most `limit`.
std::string sanitize_recording_ext(std::string_view text, std::size_t limit);

}  // namespace vx::project
