/*
 * Compiles and matches the origin patterns of remote grants. Both compile and matches pass their
 * text through split_url, which lowercases scheme and host and rewrites the port in canonical
 * form, so a pattern and an input are compared in the same form. compile stores each component
 * either as a literal or as absent for "*". matches then compares component by component, and an
 * absent component accepts any value.
 */
#include "config/policy/url_pattern.hpp"

#include <charconv>

#include "base/text.hpp"

namespace vx::config {
namespace {

// has_userinfo only records that an "@" was seen; the user info itself is dropped.
struct UrlParts {
  std::string protocol, hostname, port, pathname;
  std::optional<std::string> search, hash;  // absent: no "?" / "#" at all
  bool has_userinfo = false;
};

std::string lowered(std::string_view s) { return text::ascii_lower(s); }

// The first character must be a letter; later ones may also be digits, "+", "-" or ".".
bool scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Schemes without a default return empty, so any explicit port on them is kept.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// The port as the URL standard writes it: decimal without leading zeros, none when it is the
// scheme's default. Absent when the text is no port number.
std::optional<std::string> canonical_port(std::string_view scheme, std::string_view text) {
  // Missing port text gives an empty port, the same result as writing the default port.
  if (text.empty()) return std::string();
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no sign and stops at the first non-digit, so "80x" fails the end check. A
  // value past unsigned range sets ec. For example, scheme "https" with text "0443" parses to 443,
  // is printed "443", equals the default and is cleared.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  std::string port = std::to_string(value);
  if (port == default_port(scheme)) port.clear();
  return port;
}

// Splits "scheme://[userinfo@]host[:port][/path][?query][#fragment]". Absent when the text has
// no scheme followed by "//".
std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts out;
  // The first ":" ends the scheme, so text with no ":" at all, such as "null", gives no parts.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(url[i], i == 0)) return std::nullopt;
  out.protocol = lowered(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);

  const auto hash_at = rest.find('#');
  if (hash_at != std::string_view::npos) {
    out.hash = std::string(rest.substr(hash_at + 1));
    rest = rest.substr(0, hash_at);
  }
  const auto query_at = rest.find('?');
  if (query_at != std::string_view::npos) {
    out.search = std::string(rest.substr(query_at + 1));
    rest = rest.substr(0, query_at);
  }
  // Everything before the first "/" is the authority. Without a "/" the path stays empty.
  const auto path_at = rest.find('/');
  std::string_view authority = rest.substr(0, path_at);
  if (path_at != std::string_view::npos) out.pathname = std::string(rest.substr(path_at));

  // The last "@" ends the user info, so an "@" inside a password cannot end up in the host.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.has_userinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {  // IPv6 literal: its colons are not the port's
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  out.hostname = lowered(host);
  auto canonical = canonical_port(out.protocol, port);
  if (!canonical) return std::nullopt;
  out.port = std::move(*canonical);
  return out;
}

std::string pattern_error(std::string_view text, std::string_view why) {
  std::string s = "invalid URL pattern `";
  s.append(text).append("`: ").append(why);
  return s;
}

// A literal component or the whole-component wildcard; anything else is pattern syntax that
// this matcher does not offer.
bool plain_literal(std::string_view s) {
  return s.find_first_of(":*(){}+?\\") == std::string_view::npos;
}

}  // namespace

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  // The text is split before any component is judged, so pattern characters in the path do
  // not disturb the authority.
  auto parts = split_url(text);
  if (!parts) return fail(pattern_error(text, "not an absolute URL with a host"));
  if (parts->has_userinfo) return fail(pattern_error(text, "user info is not supported"));

  UrlPattern p;
  p.source_ = std::string(text);
  // A whole "*" leaves the component absent. Any other value must be free of pattern syntax and is
  // stored as split_url produced it, with scheme and host already lowercased.
  auto component = [&](const std::string& value, Component& into) -> bool {
    if (value == "*") return true;  // left absent: any value
    if (!plain_literal(value)) return false;
    into = value;
    return true;
  };
  if (!component(parts->protocol, p.protocol_) || !component(parts->hostname, p.hostname_))
    return fail(pattern_error(text, "only literal schemes and hosts are supported"));
  p.port_ = parts->port;  // canonical already; "" is the default port

  const std::string& path = parts->pathname;
  if (!(path.empty() || path == "/") && !component(path, p.pathname_))
    return fail(pattern_error(text, "only a literal path is supported"));
  // An empty query or fragment ("…?" or "…#") is widened the same way as a missing one.
  if (parts->search && !parts->search->empty() && !component(*parts->search, p.search_))
    return fail(pattern_error(text, "only a literal query is supported"));
  if (parts->hash && !parts->hash->empty() && !component(*parts->hash, p.hash_))
    return fail(pattern_error(text, "only a literal fragment is supported"));
  return p;
}

bool UrlPattern::matches(std::string_view url) const {
  const auto parts = split_url(url);
  if (!parts || parts->has_userinfo) return false;
  auto same = [](const Component& want, std::string_view got) { return !want || *want == got; };
  // A missing path compares as "/" and a missing query or fragment as empty, so a bare origin
  // never matches a pattern with the literal path "/x".
  const std::string path = parts->pathname.empty() ? std::string("/") : parts->pathname;
  return same(protocol_, parts->protocol) && same(hostname_, parts->hostname) &&
         same(port_, parts->port) && same(pathname_, path) &&
         same(search_, parts->search.value_or("")) && same(hash_, parts->hash.value_or(""));
}

}  // namespace vx::config
