#pragma once
// Completing the shipped content-security policy for one served HTML page: every nonce
// placeholder in the page becomes a fresh nonce, and the policy's "script-src" and
// "style-src" name those nonces and the page's hash sources. The header and the body of one
// serving always carry the same nonces; every serving gets new ones.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/policy/security.hpp"
#include "base/text.hpp"

namespace vx::config {

// Tokens a served HTML page may carry; the policy completion replaces each occurrence with a
// fresh nonce. The boot page carries the style token once, on its one `style` element.
inline constexpr std::string_view style_nonce_placeholder = "__VX_STYLE_NONCE_PH__";    // 21
inline constexpr std::string_view script_nonce_placeholder = "__VX_SCRIPT_NONCE_PH__";  // 22

// One content-security hash source, "'sha256-<base64>'", and the directive it belongs to.
struct CspHash {
  enum class Kind : std::uint8_t { Script, Style };
  Kind kind = Kind::Script;
  std::string source;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};
using CspPolicy = std::vector<CspDirective>;  // in the order of the text

// Split at ";", each piece trimmed and split at spaces; the first word names the directive
// (ASCII lower case), the rest are its sources. Empty pieces are skipped; a directive named a
// second time is ignored, as a browser ignores it.
CspPolicy parse_csp(std::string_view text);
// Name, a space and the sources separated by single spaces; directives joined by "; ".
std::string write_csp(const CspPolicy& policy);

// One U+FFFD per maximal invalid subsequence, as the web's UTF-8 decoder does.
using text::utf8_lossy;

// 8 bytes of the operating system's random source as one number. Never fails.
std::uint64_t system_nonce();
using NonceSource = std::function<std::uint64_t()>;

struct CspHashSources {
  std::vector<std::string> script;  // "'sha256-...'" in order
  std::vector<std::string> style;
};
// Splits a page's hash sources by the directive they belong to, keeping their order.
CspHashSources split_hash_sources(std::span<const CspHash> hashes);

struct CompletedPolicy {
  std::string header;  // the Content-Security-Policy value
  std::string page;    // the page text with its placeholders replaced
};

// The completion of one page (its bytes read as UTF-8, bad sequences as U+FFFD). For
// "script-src" (script placeholder, script hashes) and then "style-src" (style placeholder,
// style hashes), unless `exempt` names the directive: each placeholder occurrence becomes its
// own nonce; with nonces or hashes the directive (created when absent) gains "'self'" when
// it lacks it, then "'nonce-N'" per nonce in page order, then the hashes. Without either the
// directive is left as it is. Directives keep their order; a created one comes last.
CompletedPolicy complete_policy(std::string_view policy, std::string_view page_bytes,
                                const CspHashSources& hashes, const CompletionExempt& exempt = false,
                                const NonceSource& nonce = system_nonce);

struct ServedPage {
  std::string body;
  std::optional<std::string> content_security_policy;  // header value; absent: send none
};

// What the serving of the application's own origin sends for an HTML page: the completed page
// and policy header under `security.csp`; the page untouched and no header when it is absent.
ServedPage complete_page_policy(std::string page, std::span<const CspHash> hashes,
                                const SecuritySettings& security,
                                const NonceSource& nonce = system_nonce);

}  // namespace vx::config
