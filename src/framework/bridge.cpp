#include "framework/bridge.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace vx::framework {

namespace {

std::string lower(std::string_view s) { return text::ascii_lower(s); }

bool is_bytes_type(std::string_view content_type) {
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return lower(media) == bytes_type;
}

void allow_origin(BridgeResponse& r, std::string_view origin) {
  if (origin.empty()) return;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  r.headers.emplace_back("Vary", "Origin");
}

}  // namespace

std::optional<std::string> command_name(std::string_view uri) {
  if (!uri.starts_with(ipc_base)) return std::nullopt;
  uri.remove_prefix(ipc_base.size());
  uri = uri.substr(0, uri.find_first_of("?#"));
  return text::percent_decode(uri);
}

Result<Payload> call_payload(std::string_view command, std::string_view content_type,
                             std::string body) {
  if (is_bytes_type(content_type)) {
    return Payload{std::vector<std::uint8_t>(body.begin(), body.end())};
  }
  if (body.empty()) return Payload{json::Value(nullptr)};
  json::Value value = json::Value::parse(body, nullptr, false);
  if (value.is_discarded()) {
    std::string s = "invalid args for command `";
    s.append(command).append("`: the arguments are not valid JSON");
    return fail(std::move(s));
  }
  return Payload{std::move(value)};
}

BridgeResponse reply_response(bool ok, std::string body, std::string_view origin) {
  BridgeResponse r;
  r.status = ok ? 200 : 400;
  r.content_type = ok ? "application/json" : "text/plain";
  r.body = std::move(body);
  allow_origin(r, origin);
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

BridgeResponse preflight_response(std::string_view origin) {
  BridgeResponse r;
  r.status = 204;
  r.content_type = "text/plain";
  allow_origin(r, origin);
  if (!origin.empty()) {
    r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
  }
  return r;
}

}  // namespace vx::framework
