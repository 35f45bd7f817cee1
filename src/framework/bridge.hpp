#pragma once
// The command bridge's wire format, independent of the web engine. The page API posts each
// call to "ipc://localhost/<percent-encoded command>" with the JSON arguments as the body, or
// raw bytes as "application/octet-stream", sealed with this run's seal; the answer is the JSON
// result (200) or the error text (400), readable by the admitted caller only.
#include <cstddef>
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

// WebKitGTK ends the whole program when asked for a call's body that is a Blob (it resolves the
// Blob through a registry that only the web process has), and nothing short of the body tells a
// Blob from any other body. The page API's command transport never sends a Blob and marks its
// requests with this header, whose value is drawn at random once per run and is known only to
// the transport's own script world, out of every page's reach: the body of any other request is
// never asked for.
inline constexpr std::string_view seal_header = "X-Vexa-Seal";
// This run's seal: 32 hex digits from the system's random source.
const std::string& bridge_seal();
// Whether a request's seal header value is this run's seal.
bool sealed(std::string_view header_value);
// The error text for an admitted call to `command` that came without the seal.
std::string unsealed_refusal(std::string_view command);

// The command of a bridge address: what follows "ipc://localhost/" up to "?" or "#",
// percent-decoded exactly once (a "%" not followed by two hex digits stays as it is). The
// bytes are kept as they decode, so a name is matched and echoed exactly as the page wrote it.
// Absent for an address that is not the bridge's.
std::optional<std::string> command_name(std::string_view uri);

// The deepest nesting of arrays and objects a call's JSON arguments may have. What a page sends
// is written again and handed on by code that recurses on it; the limit bounds that recursion.
inline constexpr std::size_t max_nesting = 512;
// The largest body a call may have, well above the largest legitimate one (a recording saved in
// one call). A longer body is not read to its end.
inline constexpr std::size_t max_body_bytes = std::size_t{256} << 20;

// "the call's body is larger than the 256 MiB limit", for `command`.
std::string body_too_large(std::string_view command);

// True when JSON text nests arrays and objects deeper than `limit` (brackets inside strings do
// not count). Linear, no recursion.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// The call's arguments. "application/octet-stream" (any parameters, any case) gives the raw
// bytes; any other body is JSON, an empty one standing for null, nested at most `max_nesting`
// levels deep.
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
