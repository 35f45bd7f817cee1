#pragma once
// Absolute URLs as the web view understands them: the parts this program needs (scheme, host,
// port, path, query, fragment), parsed by the rules of the URL standard for special schemes
// and kept as plain opaque text for the others. Errors are the standard's validation names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vx::config {

struct Url {
  std::string scheme;               // lower case, without ":"
  std::string username;
  std::string password;
  bool authority = false;           // written with "//" (always for special schemes)
  std::string host;                 // lower case domain, dotted IPv4, or "[v6]"; may be empty
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;                 // "/..." for hierarchical URLs, the opaque path otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  // The serialised URL, as `href` would give it.
  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss, ftp and our own schemes with a host;
  // "null" for an opaque origin (file:, data:, ...).
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL without a base address. Errors:
//   "relative URL without a base", "empty host", "invalid port number",
//   "invalid domain character", "invalid IPv4 address", "invalid IPv6 address",
//   "invalid international domain name".
Result<Url> parse_url(std::string_view text);

// Whether `text` is exactly one origin "scheme://host[:port]" (no path, query or fragment;
// a single trailing "/" is not accepted either) and that origin equals `origin` once both are
// normalised (case of scheme and host, default port).
bool same_origin(std::string_view text, std::string_view origin);

}  // namespace vx::config
