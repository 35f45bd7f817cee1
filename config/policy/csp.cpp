/*
 * Builds the Content-Security-Policy value for one served page. The shipped policy text is parsed
 * into ordered directives, and each nonce placeholder in the page text is swapped for a fresh
 * number. "script-src" and then "style-src" gain "'self'", those nonces and the page's hash
 * sources, and the directives are written back as one header. The page text and the header come
 * out of the same pass, so both always name the same nonces.
 */
#include "config/policy/csp.hpp"

#include <sodium.h>

#include <algorithm>

namespace vx::config {
namespace {

using text::ascii_lower;

// The characters that separate words inside a directive and are trimmed from each ";"-separated
// piece.
constexpr std::string_view whitespace = " \t\n\r\f";

std::string_view trim(std::string_view s) { return text::trim_ascii(s, whitespace); }

// Replaces each occurrence of `placeholder` with its own fresh nonce; the nonces in order.
std::vector<std::uint64_t> replace_placeholders(std::string& page, std::string_view placeholder,
                                                const NonceSource& nonce) {
  std::vector<std::uint64_t> made;
  std::string out;
  std::size_t from = 0;
  // The search resumes after each replaced token, so a number written in is never rescanned and
  // occurrences cannot overlap. With "x PH y PH" and nonces 5 then 9, the page becomes "x 5 y 9".
  for (;;) {
    const auto at = page.find(placeholder, from);
    if (at == std::string::npos) break;
    out.append(page, from, at - from);
    made.push_back(nonce());
    out.append(std::to_string(made.back()));
    from = at + placeholder.size();
  }
  // Without any occurrence, the page is left exactly as it was.
  if (made.empty()) return made;
  out.append(page, from, std::string::npos);
  page = std::move(out);
  return made;
}

void nonce_step(CspPolicy& policy, std::string_view directive, std::string& page,
                std::string_view placeholder, const std::vector<std::string>& hashes,
                const NonceSource& nonce) {
  const auto nonces = replace_placeholders(page, placeholder, nonce);
  // A directive with neither nonces nor hashes is left untouched, and is not created when absent.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const CspDirective& d) { return d.name == directive; });
  // Names compare exactly; parse_csp has already lower-cased them, so "Script-Src" in the policy
  // text still matches here. A created directive is appended after all existing ones.
  if (it == policy.end()) it = policy.insert(policy.end(), CspDirective{std::string(directive), {}});
  auto& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
    sources.emplace_back("'self'");
  for (std::uint64_t n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

CspPolicy parse_csp(std::string_view text) {
  CspPolicy policy;
  for (;;) {
    const auto semi = text.find(';');
    const std::string_view piece = trim(text.substr(0, semi));
    if (!piece.empty()) {
      CspDirective d;
      std::string_view rest = piece;
      bool first = true;
      while (!rest.empty()) {
        // Runs of whitespace give empty words, which are skipped below, so "script-src  'self'"
        // yields one source.
        const auto end = rest.find_first_of(whitespace);
        const std::string_view word = rest.substr(0, end);
        if (!word.empty()) {
          // Only the name is lower-cased; sources keep their case, which nonce and hash values
          // depend on.
          if (first) d.name = ascii_lower(word);
          else d.sources.emplace_back(word);
          first = false;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      // The first occurrence of a name wins: "script-src a; script-src b" keeps only "a".
      const bool repeated = std::any_of(policy.begin(), policy.end(),
                                        [&](const CspDirective& e) { return e.name == d.name; });
      if (!repeated) policy.push_back(std::move(d));
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return policy;
}

std::string write_csp(const CspPolicy& policy) {
  std::string out;
  for (const CspDirective& d : policy) {
    if (!out.empty()) out.append("; ");
    out.append(d.name);
    for (const auto& s : d.sources) out.append(" ").append(s);
  }
  return out;
}


std::uint64_t system_nonce() {
  // randombytes_buf reads the kernel's random source (getrandom) and cannot fail; the
  // library's one-time set-up is idempotent and thread-safe.
  static const int ready = sodium_init();
  (void)ready;
  std::uint64_t n = 0;
  // The eight random bytes are copied straight into the number, so any 64-bit value, zero
  // included, can come out.
  randombytes_buf(&n, sizeof n);
  return n;
}

CspHashSources split_hash_sources(std::span<const CspHash> hashes) {
  CspHashSources out;
  for (const CspHash& h : hashes)
    (h.kind == CspHash::Kind::Script ? out.script : out.style).push_back(h.source);
  return out;
}

CompletedPolicy complete_policy(std::string_view policy_text, std::string_view page_bytes,
                                const CspHashSources& hashes, const CompletionExempt& exempt,
                                const NonceSource& nonce) {
  CompletedPolicy out;
  out.page = utf8_lossy(page_bytes);
  CspPolicy policy = parse_csp(policy_text);
  // Script placeholders are replaced before style ones, so the nonce source is drawn for every
  // script occurrence first.
  if (!completion_exempts(exempt, "script-src"))
    nonce_step(policy, "script-src", out.page, script_nonce_placeholder, hashes.script, nonce);
  if (!completion_exempts(exempt, "style-src"))
    nonce_step(policy, "style-src", out.page, style_nonce_placeholder, hashes.style, nonce);
  out.header = write_csp(policy);
  return out;
}

ServedPage complete_page_policy(std::string page, std::span<const CspHash> hashes,
                                const SecuritySettings& security, const NonceSource& nonce) {
  // Without a shipped policy the page goes out as given, placeholders included, and no header is
  // sent.
  if (!security.csp) return {std::move(page), std::nullopt};
  auto done = complete_policy(*security.csp, page, split_hash_sources(hashes),
                              security.csp_completion_exempt, nonce);
  return {std::move(done.page), std::move(done.header)};
}

}  // namespace vx::config
