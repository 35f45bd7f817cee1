/*
 * Decides whether a bridge call may run. The caller's engine-set Origin becomes a local or remote
 * page, and resolve admits the call through one of a few fixed cases or through the resolved grant
 * table; gate turns a refusal into the error text. build_access_authority fills the tables once
 * from the manifest table and the default capability. Until then built_ stays false and every call
 * is refused.
 */
#include "config/policy/access.hpp"

#include "build_settings.hpp"
#include "config/origins.hpp"

namespace vx::config {

std::optional<Page> page_from_origin(std::string_view origin) {
  // An empty or "null" origin gives no page, which resolve turns into a refusal.
  if (origin.empty() || origin == "null") return std::nullopt;
  if (origin == app_origin) return Page{Page::Kind::Local, {}};
  return Page{Page::Kind::Remote, origin};
}

std::vector<const CommandGrant*> AccessAuthority::find_grants(std::string_view key,
                                                              std::string_view window,
                                                              std::string_view webview,
                                                              const Page& page) const {
  std::vector<const CommandGrant*> out;
  // A denial of the key wins over every grant, so it is checked first.
  if (denied_.find(std::string(key)) != denied_.end()) return out;
  const auto it = granted_.find(std::string(key));
  if (it == granted_.end()) return out;
  for (const CommandGrant& g : it->second) {
    // A local page matches only local grants. A remote page matches only non-local grants whose
    // remote pattern matches its origin. The call is then covered when any web-view or window
    // pattern matches the caller's labels.
    const bool context = page.kind == Page::Kind::Local
                             ? g.local()
                             : !g.local() && g.remote->matches(page.url);
    if (!context) continue;
    bool label = false;
    for (const auto& p : g.webviews) label = label || p.matches(webview);
    for (const auto& p : g.windows) label = label || p.matches(window);
    if (label) out.push_back(&g);
  }
  return out;
}

bool AccessAuthority::trusted_sender(const Page& page) const {
  if (page.kind == Page::Kind::Local) return true;
  // A remote page counts as trusted once any remote grant, for any command, matches its origin.
  for (const auto& [key, grants] : granted_)
    for (const auto& g : grants)
      if (!g.local() && g.remote->matches(page.url)) return true;
  return false;
}

std::optional<Admission> AccessAuthority::resolve(const Caller& caller,
                                                  std::string_view key) const {
  if (!built_) return std::nullopt;
  const auto page = page_from_origin(caller.origin);
  if (!page) return std::nullopt;
  if (!key.starts_with("plugin:") && page->kind == Page::Kind::Local && !has_app_manifest_)
    return Admission{};
  if (key == channel_fetch_command)
    return trusted_sender(*page) ? std::optional<Admission>(Admission{}) : std::nullopt;
  auto grants = find_grants(key, caller.window, caller.webview, *page);
  if (grants.empty()) return std::nullopt;
  // The scope id comes from the first covering grant only, in table order.
  const auto scope = grants.front()->scope_id;
  return Admission{std::move(grants), scope};
}

const GrantScope* AccessAuthority::command_scope(std::uint64_t id) const {
  const auto it = command_scopes_.find(id);
  return it == command_scopes_.end() ? nullptr : &it->second;
}

Result<AccessAuthority> build_access_authority(std::string_view hosted_origin,
                                               std::span<const std::string_view> own_commands) {
  AccessAuthority a;
  a.manifests_ = build_manifest_table();
  auto resolved =
      resolve_capability(default_capability(hosted_origin, own_commands), a.manifests_);
  if (!resolved) return fail(resolved.error());
  a.granted_ = std::move(resolved->granted);
  a.denied_ = std::move(resolved->denied);
  // Registered under its fixed id so that command_scope finds it from an admission's scope id.
  a.command_scopes_.emplace(shell_execute_scope_id, shell_execute_scope());
  a.built_ = true;
  return a;
}

Result<AccessAuthority> build_access_authority(std::span<const std::string_view> own_commands) {
  return build_access_authority(vx::build::hosted_origin, own_commands);
}

std::string not_allowed_by_acl(std::string_view key) {
  std::string s = "Command ";
  s.append(key).append(" not allowed by ACL");
  return s;
}

Result<Admission> gate(const AccessAuthority& authority, const Caller& caller,
                       std::string_view key) {
  auto admitted = authority.resolve(caller, key);
  if (!admitted) return fail(not_allowed_by_acl(key));
  return std::move(*admitted);
}

}  // namespace vx::config
