/*
 * Builds the security settings from two fixed tables of directive rows. policy_text joins the rows
 * into content-security-policy text, replacing the hosted marker with the given origin.
 * AssetScope::make compiles glob lists, and asset_scope_allows checks a path against them only
 * after is_canonical_path accepts it. shipped_security_settings puts together both policies, a
 * scope compiled from "**", the capability "default" and the page pattern "brownfield".
 */
#include "config/policy/security.hpp"

#include <algorithm>
#include <cstdlib>

#include "build_settings.hpp"

namespace vx::config {
namespace {

// A source that the build replaces with the hosted origin.
constexpr std::string_view hosted = "<hosted>";

// One directive of a policy: its name and the sources written after it, in stored order.
struct DirectiveRow {
  std::string_view name;
  std::span<const std::string_view> sources;
};

// ---- The shipped policy ----
constexpr std::string_view s_default[] = {"'self'", hosted};
constexpr std::string_view s_script[] = {"'self'", hosted};
constexpr std::string_view s_style[] = {"'self'", "'unsafe-inline'", hosted};
constexpr std::string_view s_img[] = {"'self'", "data:", "blob:", "https:", "asset:", asset_origin};
constexpr std::string_view s_font[] = {"'self'", "data:", hosted};
constexpr std::string_view s_connect[] = {"'self'", "ipc:", bridge_origin, hosted, "asset:",
                                          asset_origin};
constexpr std::string_view s_media[] = {"'self'", "blob:", "asset:", asset_origin};
constexpr std::string_view s_object[] = {"'none'"};
constexpr std::string_view s_base[] = {"'self'"};
constexpr std::string_view s_ancestors[] = {"'none'"};

// The row order here is the order of the directives in the policy text.
constexpr DirectiveRow shipped_rows[] = {
    {"default-src", s_default}, {"script-src", s_script},   {"style-src", s_style},
    {"img-src", s_img},         {"font-src", s_font},       {"connect-src", s_connect},
    {"media-src", s_media},     {"object-src", s_object},   {"base-uri", s_base},
    {"frame-ancestors", s_ancestors},
};

// ---- The development policy ----
constexpr std::string_view d_default[] = {"'self'"};
constexpr std::string_view d_script[] = {"'self'", "'unsafe-inline'", "'unsafe-eval'"};
constexpr std::string_view d_style[] = {"'self'", "'unsafe-inline'"};
constexpr std::string_view d_img[] = {"'self'", "data:", "blob:", "https:", "asset:", asset_origin};
constexpr std::string_view d_font[] = {"'self'", "data:"};
constexpr std::string_view d_connect[] = {"'self'", "ipc:", bridge_origin, "ws://localhost:*",
                                          "http://localhost:*", "asset:", asset_origin};
constexpr std::string_view d_media[] = {"'self'", "blob:", "asset:", asset_origin};

// Unlike the shipped rows, these have no object-src, base-uri or frame-ancestors row and no hosted
// marker, so the origin substitution in policy_text never applies to them.
constexpr DirectiveRow development_rows[] = {
    {"default-src", d_default}, {"script-src", d_script}, {"style-src", d_style},
    {"img-src", d_img},         {"font-src", d_font},     {"connect-src", d_connect},
    {"media-src", d_media},
};

std::string policy_text(std::span<const DirectiveRow> rows, std::string_view hosted_origin) {
  std::string out;
  for (const DirectiveRow& row : rows) {
    if (!out.empty()) out.append("; ");
    out.append(row.name);
    for (std::string_view s : row.sources) out.append(" ").append(s == hosted ? hosted_origin : s);
  }
  return out;
}

// An empty component comes from "//" or a trailing "/"; "." and ".." would let a path climb
// outside the matched directory.
bool canonical_component(std::string_view c) { return !c.empty() && c != "." && c != ".."; }

}  // namespace

// Allowed patterns compile first and then denied ones, each list in the given order. The first
// failure returns its error, so a partial scope is never returned.
Result<AssetScope> AssetScope::make(std::span<const std::string_view> allowed,
                                    std::span<const std::string_view> denied) {
  AssetScope scope;
  for (auto [from, into] : {std::pair{allowed, &scope.allowed}, std::pair{denied, &scope.denied}}) {
    for (std::string_view p : from) {
      auto g = GlobPattern::compile(p);
      if (!g) return fail(g.error());
      into->push_back(std::move(*g));
    }
  }
  return scope;
}

// "/" alone is accepted. Otherwise every component after the leading "/" must pass
// canonical_component: "/a/b" is accepted, "/a/" fails on its empty last component and "/a/../b"
// fails on "..".
bool is_canonical_path(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  if (path == "/") return true;
  std::string_view rest = path.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    // With no further slash, substr takes the rest, so the last component is checked before the
    // loop returns.
    if (!canonical_component(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// Only canonical paths reach the globs. A denied match overrides any allowed match, and an empty
// allowed list allows nothing.
bool asset_scope_allows(const AssetScope& scope, std::string_view canonical_path) {
  if (!is_canonical_path(canonical_path)) return false;
  auto hit = [&](const GlobPattern& g) { return g.matches(canonical_path); };
  return std::any_of(scope.allowed.begin(), scope.allowed.end(), hit) &&
         std::none_of(scope.denied.begin(), scope.denied.end(), hit);
}

// A bool exempts every directive or none. Otherwise only names that equal the directive exactly,
// byte for byte, are exempt.
bool completion_exempts(const CompletionExempt& exempt, std::string_view directive) {
  if (const bool* all = std::get_if<bool>(&exempt)) return *all;
  const auto& names = std::get<std::vector<std::string>>(exempt);
  return std::find(names.begin(), names.end(), directive) != names.end();
}

std::string shipped_csp(std::string_view hosted_origin) {
  return policy_text(shipped_rows, hosted_origin);
}

// The empty origin is never written, since the development rows contain no hosted marker.
std::string development_csp() { return policy_text(development_rows, {}); }

SecuritySettings shipped_security_settings() {
  return shipped_security_settings(vx::build::hosted_origin);
}

SecuritySettings shipped_security_settings(std::string_view hosted_origin) {
  SecuritySettings s;
  s.csp = shipped_csp(hosted_origin);
  s.dev_csp = development_csp();
  constexpr std::string_view everything[] = {"**"};
  // Only allowed patterns are given, so the denied list stays empty.
  auto scope = AssetScope::make(everything);
  // "**" is a fixed, valid pattern: failing here is a broken build, not a run-time condition.
  if (!scope) std::abort();
  s.asset_scope = std::move(*scope);
  s.capabilities = {"default"};
  s.page_pattern = "brownfield";
  return s;
}

}  // namespace vx::config
