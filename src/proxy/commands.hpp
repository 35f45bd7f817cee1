#pragma once
// The media-job commands: probing, proxies, the proxy folder and the audio split.
#include <cstdint>
#include <string>
#include <vector>

#include "json/read.hpp"
#include "json/write.hpp"
#include "lib/app.hpp"
#include "lib/job_state.hpp"
#include "lib/result.hpp"

namespace vx::proxy {

// One audio stream of a media file, as probe_media writes it and split_audio reads it back.
struct AudioStreamInfo {
  std::uint32_t index = 0;
  std::string codec;
  std::string channels;
  std::string label;

  static const json::Record<AudioStreamInfo>& record();
  friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;
};
void to_json(json::Out& j, const AudioStreamInfo& s);

Result<json::Out> probe_media(App& app, std::string path);
Result<json::Out> make_proxy(App& app, ProxyProcs& procs, std::string key, std::string path,
                             double totalSec, std::uint32_t height);
Result<Null> cancel_proxy(ProxyProcs& procs, std::string key);
Result<std::string> proxy_key(std::string path);
Result<std::optional<std::string>> proxy_lookup(App& app, std::string key, std::uint32_t height);
Result<Null> proxy_remove(App& app, std::string key);
Result<json::Out> proxy_storage(App& app);
Result<std::uint64_t> proxy_clear_all(App& app);
Result<json::Out> split_audio(App& app, std::string key, std::string path,
                              std::vector<AudioStreamInfo> streams);

}  // namespace vx::proxy
