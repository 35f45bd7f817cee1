/*
 * Turns a capability into command grant tables. Each permission reference is resolved through the
 * manifest table: a set is expanded member by member, recursing into other manifests for qualified
 * members, until plain permissions yield allow or deny command keys. Keys are gathered in ordered
 * maps with the scope id that applies to them, and each key then receives freshly compiled local
 * and remote grants. The shell execute scope is built and checked here too.
 */
#include "config/policy/grants.hpp"

namespace vx::config {
namespace {

// Deeper nesting than this is a set that names itself, directly or through others.
constexpr int max_set_depth = 8;

// The same message covers a reference with no ":", an unknown manifest key, and an identifier that
// is neither a set nor a permission.
std::string unknown_permission(std::string_view ref) {
  std::string s = "unknown permission `";
  s.append(ref).append("`");
  return s;
}

// One command key that a permission reaches, and whether it allows or denies that command.
struct Reached {
  std::string key;
  bool allow = true;
};

// Collects into `out` the keys reached by one top-level reference. resolve_capability uses a fresh
// resolver per permission, so each permission's keys get that permission's scope.
struct Resolver {
  const ManifestTable& manifests;
  std::vector<Reached> out;

  // `ref` is qualified ("core:window:default", "shell:allow-execute"): the identifier follows
  // the last ":", since identifiers hold none and manifest keys may.
  std::optional<std::string> qualified(std::string_view ref, int depth) {
    // "core:window:default" splits at its last ":" into manifest "core:window" and identifier
    // "default"; "core:default" gives manifest "core".
    const auto colon = ref.rfind(':');
    if (colon == std::string_view::npos) return unknown_permission(ref);
    const auto it = manifests.find(std::string(ref.substr(0, colon)));
    if (it == manifests.end()) return unknown_permission(ref);
    return local(it->first, it->second, ref.substr(colon + 1), ref, depth);
  }

  std::optional<std::string> local(const std::string& key, const PermissionManifest& m,
                                   std::string_view id, std::string_view ref, int depth) {
    // The top reference runs at depth 0 and each set level adds one. Sets may therefore nest eight
    // levels below the reference before this error is returned.
    if (depth > max_set_depth) {
      std::string s = "permission set `";
      s.append(ref).append("` nests too deeply");
      return s;
    }
    const PermissionSet* set = nullptr;
    // A named set in permission_sets takes precedence over the default set when both carry the
    // identifier.
    if (m.default_set && m.default_set->identifier == id) set = &*m.default_set;
    if (const auto s = m.permission_sets.find(std::string(id)); s != m.permission_sets.end())
      set = &s->second;
    if (set) {
      for (const std::string& member : set->members) {
        // A member without ":" belongs to the same manifest; its reference is rebuilt as
        // "{key}:{member}" only for error messages. The first failing member stops the whole
        // expansion.
        auto err = member.find(':') == std::string::npos
                       ? local(key, m, member, key + ":" + member, depth + 1)
                       : qualified(member, depth + 1);
        if (err) return err;
      }
      return std::nullopt;
    }
    const auto p = m.permissions.find(std::string(id));
    if (p == m.permissions.end()) return unknown_permission(ref);
    // One permission may both allow and deny commands; each command becomes its own entry.
    for (const auto& c : p->second.commands_allow) out.push_back({framework_command_key(key, c), true});
    for (const auto& c : p->second.commands_deny) out.push_back({framework_command_key(key, c), false});
    return std::nullopt;
  }
};

Result<std::vector<GlobPattern>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> out;
  for (const auto& p : patterns) {
    auto g = GlobPattern::compile(p);
    if (!g) return fail(g.error());
    out.push_back(std::move(*g));
  }
  return out;
}

// The grants of one command: local first, then one per remote origin. Every grant compiles
// its own patterns.
Result<std::vector<CommandGrant>> grants_for(const Capability& cap,
                                             std::optional<std::uint64_t> scope_id) {
  std::vector<CommandGrant> list;
  list.reserve((cap.local ? 1 : 0) + cap.remote_origins.size());
  // Each call compiles the window and web-view patterns again, so every grant owns its own
  // patterns.
  auto make = [&](std::optional<UrlPattern> remote) -> Result<CommandGrant> {
    auto windows = compile_globs(cap.windows);
    if (!windows) return fail(windows.error());
    auto webviews = compile_globs(cap.webviews);
    if (!webviews) return fail(webviews.error());
    return CommandGrant{std::move(remote), std::move(*windows), std::move(*webviews), scope_id};
  };
  if (cap.local) {
    auto g = make(std::nullopt);
    if (!g) return fail(g.error());
    list.push_back(std::move(*g));
  }
  for (const auto& origin : cap.remote_origins) {
    auto pattern = UrlPattern::compile(origin);
    if (!pattern) return fail(pattern.error());
    auto g = make(std::move(*pattern));
    if (!g) return fail(g.error());
    list.push_back(std::move(*g));
  }
  return list;
}

}  // namespace

std::string framework_command_key(std::string_view manifest_key, std::string_view command) {
  std::string_view plugin = manifest_key;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  std::string key = "plugin:";
  key.append(plugin).append("|").append(command);
  return key;
}

Capability default_capability(std::string_view hosted_origin,
                              std::span<const std::string_view> own_commands) {
  Capability c;
  c.identifier = "default";
  c.windows = {"main"};
  c.local = true;
  c.remote_origins = {std::string(hosted_origin)};
  c.permissions = {{"core:default", std::nullopt},
                   {"shell:allow-execute", shell_execute_scope_id}};
  c.own_commands.assign(own_commands.begin(), own_commands.end());
  return c;
}

Result<ResolvedGrants> resolve_capability(const Capability& cap, const ManifestTable& manifests) {
  // Key -> scope id, in byte order, before any grant is made.
  std::map<std::string, std::optional<std::uint64_t>> allowed, denied;
  for (const auto& perm : cap.permissions) {
    Resolver r{manifests, {}};
    if (auto err = r.qualified(perm.reference, 0)) return fail(*err);
    for (auto& reached : r.out) {
      auto& into = reached.allow ? allowed : denied;
      // When two permissions reach the same key, a later scoped one replaces an unscoped first
      // one. A later unscoped one never clears a scope, and between two scoped ones the last wins.
      auto [it, fresh] = into.try_emplace(std::move(reached.key), perm.scope_id);
      if (!fresh && perm.scope_id) it->second = perm.scope_id;
    }
  }
  // try_emplace leaves any entry a permission already made, so that entry's scope stays.
  for (const auto& name : cap.own_commands) allowed.try_emplace(name, std::nullopt);

  ResolvedGrants out;
  for (const auto& [key, scope] : allowed) {
    auto grants = grants_for(cap, scope);
    if (!grants) return fail(grants.error());
    out.granted.insert_or_assign(key, std::move(*grants));
  }
  // A key reached both as an allow and as a deny lands in both tables.
  for (const auto& [key, scope] : denied) {
    auto grants = grants_for(cap, scope);
    if (!grants) return fail(grants.error());
    out.denied.insert_or_assign(key, std::move(*grants));
  }
  return out;
}

GrantScope shell_execute_scope() {
  GrantScope scope;
  for (std::string_view name : {"binaries/deepfilter", "binaries/ffmpeg"}) {
    ScopeValue entry = ScopeValue::object();
    entry["args"] = true;
    entry["name"] = std::string(name);
    entry["sidecar"] = true;
    scope.allow.push_back(std::move(entry));
  }
  return scope;
}

bool shell_execute_allows(const GrantScope& scope, std::string_view program, bool sidecar,
                          bool has_args) {
  // An entry names the program only when it is an object whose "name" is a string exactly equal to
  // it.
  auto names = [&](const ScopeValue& e) {
    if (!e.is_object()) return false;
    const auto n = e.find("name");
    return n != e.end() && n->is_string() && n->get_ref<const std::string&>() == program;
  };
  // Deny entries are checked first, and any match refuses whatever the allow entries say.
  for (const auto& e : scope.deny)
    if (names(e)) return false;
  for (const auto& e : scope.allow) {
    if (!names(e)) continue;
    const auto s = e.find("sidecar");
    // A missing or non-boolean "sidecar" counts as false.
    const bool entry_sidecar = s != e.end() && s->is_boolean() && s->get<bool>();
    if (entry_sidecar != sidecar) continue;
    const auto a = e.find("args");
    if (a == e.end() || !a->is_boolean()) continue;
    // "binaries/ffmpeg" as a sidecar with arguments matches the entry whose "args" is true and is
    // allowed. Had "args" been false, it would be allowed only when has_args is false.
    if (a->get<bool>() || !has_args) return true;
  }
  return false;
}

}  // namespace vx::config
