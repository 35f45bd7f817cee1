#pragma once
// The proxy folder commands: naming a source file's proxies, finding, removing, measuring and
// clearing them. They look at the folder alone, never at running jobs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/write.hpp"
#include "lib/app.hpp"
#include "base/result.hpp"

namespace vx::proxy {

struct ProxyStorageInfo {
  std::uint64_t bytes = 0;  // total size of the regular files
  std::uint32_t files = 0;
};
void to_json(json::Out& j, const ProxyStorageInfo& s);

// The last component of a '/'-separated path without its final extension; the whole name when
// its only '.' is the first character; none when the path names no file ("", "/", "a/..").
std::optional<std::string> file_stem(std::string_view path);

// Commands.
// "{slug of the stem}-{size in bytes}", the size 0 when it cannot be read.
Result<std::string> proxy_key(std::string path);
Result<std::optional<std::string>> proxy_lookup(App& app, std::string key, std::uint32_t height);
// Removes exactly the key's own files (proxies, work files, audio tracks).
Result<Null> proxy_remove(App& app, std::string key);
Result<ProxyStorageInfo> proxy_storage(App& app);
// Removes every regular file of the folder; the total of their sizes, removed or not.
Result<std::uint64_t> proxy_clear_all(App& app);

}  // namespace vx::proxy
