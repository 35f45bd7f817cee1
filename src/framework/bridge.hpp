#pragma once
// The command bridge's wire format, independent of the web engine. The page API posts each
// call to "ipc://localhost/<percent-encoded command>" with the JSON arguments as the body, or
// raw bytes as "application/octet-stream"; the answer is the JSON result (200) or the error
// text (400), readable by the admitted caller only.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/origins.hpp"
#include "lib/command.hpp"
#include "base/result.hpp"

namespace vx::framework {

inline constexpr std::string_view ipc_base = "ipc://localhost/";
inline constexpr std::string_view bytes_type = "application/octet-stream";

// The command of a bridge address: what follows "ipc://localhost/" up to "?" or "#",
// percent-decoded exactly once (a "%" not followed by two hex digits stays as it is). The
// bytes are kept as they decode, so a name is matched and echoed exactly as the page wrote it.
// Absent for an address that is not the bridge's.
std::optional<std::string> command_name(std::string_view uri);

// The call's arguments. "application/octet-stream" (any parameters, any case) gives the raw
// bytes; any other body is JSON, an empty one standing for null.
Result<Payload> call_payload(std::string_view command, std::string_view content_type,
                             std::string body);

struct BridgeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer to one call: the JSON result with 200, or the error text with 400. Only a caller
// with an origin can read it, and only that origin.
BridgeResponse reply_response(bool ok, std::string body, std::string_view origin);

// The answer to a CORS preflight, which WebKit does not send today but may.
BridgeResponse preflight_response(std::string_view origin);

}  // namespace vx::framework
