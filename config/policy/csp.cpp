#include "config/policy/csp.hpp"

#include <sodium.h>

#include <algorithm>

namespace vx::config {
namespace {

constexpr std::string_view whitespace = " \t\n\r\f";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(whitespace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(whitespace);
  return s.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Replaces each occurrence of `placeholder` with its own fresh nonce; the nonces in order.
std::vector<std::uint64_t> replace_placeholders(std::string& page, std::string_view placeholder,
                                                const NonceSource& nonce) {
  std::vector<std::uint64_t> made;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto at = page.find(placeholder, from);
    if (at == std::string::npos) break;
    out.append(page, from, at - from);
    made.push_back(nonce());
    out.append(std::to_string(made.back()));
    from = at + placeholder.size();
  }
  if (made.empty()) return made;
  out.append(page, from, std::string::npos);
  page = std::move(out);
  return made;
}

void nonce_step(CspPolicy& policy, std::string_view directive, std::string& page,
                std::string_view placeholder, const std::vector<std::string>& hashes,
                const NonceSource& nonce) {
  const auto nonces = replace_placeholders(page, placeholder, nonce);
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const CspDirective& d) { return d.name == directive; });
  if (it == policy.end()) it = policy.insert(policy.end(), CspDirective{std::string(directive), {}});
  auto& sources = it->sources;
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
    sources.emplace_back("'self'");
  for (std::uint64_t n : nonces) sources.push_back("'nonce-" + std::to_string(n) + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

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
        const auto end = rest.find_first_of(whitespace);
        const std::string_view word = rest.substr(0, end);
        if (!word.empty()) {
          if (first) d.name = ascii_lower(word);
          else d.sources.emplace_back(word);
          first = false;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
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

std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (need == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    std::size_t len = 1;
    bool ok = true;
    while (len <= need) {
      if (i + len >= in.size()) {
        ok = false;
        break;
      }
      const auto c = static_cast<unsigned char>(in[i + len]);
      const bool fits = len == 1 ? (c >= lo && c <= hi) : continuation(c);
      if (!fits) {
        ok = false;
        break;
      }
      ++len;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(replacement);
      i += len;  // the valid prefix is one maximal subpart; the offending byte starts afresh
    }
  }
  return out;
}

std::uint64_t system_nonce() {
  // randombytes_buf reads the kernel's random source (getrandom) and cannot fail; the
  // library's one-time set-up is idempotent and thread-safe.
  static const int ready = sodium_init();
  (void)ready;
  std::uint64_t n = 0;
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
  if (!completion_exempts(exempt, "script-src"))
    nonce_step(policy, "script-src", out.page, script_nonce_placeholder, hashes.script, nonce);
  if (!completion_exempts(exempt, "style-src"))
    nonce_step(policy, "style-src", out.page, style_nonce_placeholder, hashes.style, nonce);
  out.header = write_csp(policy);
  return out;
}

ServedPage complete_page_policy(std::string page, std::span<const CspHash> hashes,
                                const SecuritySettings& security, const NonceSource& nonce) {
  if (!security.csp) return {std::move(page), std::nullopt};
  auto done = complete_policy(*security.csp, page, split_hash_sources(hashes),
                              security.csp_completion_exempt, nonce);
  return {std::move(done.page), std::move(done.header)};
}

}  // namespace vx::config
