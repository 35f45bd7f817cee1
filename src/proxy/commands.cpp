/*
 * Gives AudioStreamInfo a field table for reading it from JSON and a to_json for writing it, both
 * under the same four keys.
 */
#include "proxy/commands.hpp"

#include <array>

namespace vx::proxy {

const json::Record<AudioStreamInfo>& AudioStreamInfo::record() {
  using json::Absent;
  // All four fields are Required, so reading an object that lacks any one of them fails; the table
  // is constexpr, and the record built on it is a function-local static made once on the first
  // call.
  static constexpr std::array<json::Field<AudioStreamInfo>, 4> fields{{
      {"index", Absent::Required, json::member<&AudioStreamInfo::index>},
      {"codec", Absent::Required, json::member<&AudioStreamInfo::codec>},
      {"channels", Absent::Required, json::member<&AudioStreamInfo::channels>},
      {"label", Absent::Required, json::member<&AudioStreamInfo::label>},
  }};
  static const json::Record<AudioStreamInfo> rec{"struct AudioStreamInfo", fields};
  return rec;
}

void to_json(json::Out& j, const AudioStreamInfo& s) {
  // The keys match the record's field names, so a written object carries every field that reading
  // requires.
  j = json::Out{{"index", s.index}, {"codec", s.codec}, {"channels", s.channels},
                {"label", s.label}};
}

namespace {
Unexpected not_yet() { return fail("media jobs are not available yet"); }
}  // namespace

Result<json::Out> probe_media(App&, std::string) { return not_yet(); }
Result<json::Out> make_proxy(App&, ProxyProcs&, std::string, std::string, double, std::uint32_t) {
  return not_yet();
}
Result<Null> cancel_proxy(ProxyProcs&, std::string) { return not_yet(); }
Result<std::string> proxy_key(std::string) { return not_yet(); }
Result<std::optional<std::string>> proxy_lookup(App&, std::string, std::uint32_t) {
  return not_yet();
}
Result<Null> proxy_remove(App&, std::string) { return not_yet(); }
Result<json::Out> proxy_storage(App&) { return not_yet(); }
Result<std::uint64_t> proxy_clear_all(App&) { return not_yet(); }
Result<json::Out> split_audio(App&, std::string, std::string, std::vector<AudioStreamInfo>) {
  return not_yet();
}

}  // namespace vx::proxy
