#pragma once
// The capability "default" and the command grants resolved from it: which commands each page
// of which window may call, and the scope that limits a scoped command.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/policy/glob.hpp"
#include "config/policy/manifest.hpp"
#include "config/policy/url_pattern.hpp"
#include "json/read.hpp"
#include "base/result.hpp"

namespace vx::config {

// ---- The capability --------------------------------------------------------------------------

// A permission of a capability, by qualified reference ("core:default",
// "shell:allow-execute"), with the id of the scope that limits what it allows.
struct CapabilityPermission {
  std::string reference;
  std::optional<std::uint64_t> scope_id;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  bool local = false;                 // covers the pages the application serves itself
  std::vector<std::string> remote_origins;  // URL patterns of remote pages it covers
  std::vector<CapabilityPermission> permissions;
  std::vector<std::string> own_commands;  // the program's own commands, by bare name
};

inline constexpr std::uint64_t shell_execute_scope_id = 1;

// "default": window "main", local pages and pages of `hosted_origin`; the core default sets,
// the shell's execute command under scope 1, and the program's own commands (the names of its
// command table).
Capability default_capability(std::string_view hosted_origin,
                              std::span<const std::string_view> own_commands);

// ---- Grants -----------------------------------------------------------------------------------

struct CommandGrant {
  std::optional<UrlPattern> remote;  // absent: a local grant
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<std::uint64_t> scope_id;

  bool local() const { return !remote; }
};

// Command key -> its grants, keys in byte order. A framework command's key is
// "plugin:{plug-in}|{command}", one of the program's own commands is its bare name.
using GrantTable = std::map<std::string, std::vector<CommandGrant>>;
// The same shape; an entry refuses its command.
using DenyTable = GrantTable;

// "plugin:window|title" for command "title" of manifest "core:window"; "plugin:shell|execute".
std::string framework_command_key(std::string_view manifest_key, std::string_view command);

struct ResolvedGrants {
  GrantTable granted;
  DenyTable denied;
};

// Every command a permission of the capability allows gets one local grant (when the
// capability covers local pages) and then one remote grant per remote origin; a scoped
// permission's grants carry its scope id. Errors: "unknown permission `{ref}`",
// "permission set `{ref}` nests too deeply", or a pattern that does not compile.
Result<ResolvedGrants> resolve_capability(const Capability& capability,
                                          const ManifestTable& manifests);

// ---- Scopes -----------------------------------------------------------------------------------

// null, boolean, number, text, list, or map ordered by key.
using ScopeValue = json::Value;

struct GrantScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using CommandScopeTable = std::map<std::uint64_t, GrantScope>;
using GlobalScopeTable = std::map<std::string, GrantScope>;

// Scope 1: {"args": true, "name": "binaries/deepfilter", "sidecar": true} and the same for
// "binaries/ffmpeg"; nothing denied.
GrantScope shell_execute_scope();

// Whether `scope` lets the shell's execute command start `program` as addressed (`sidecar`),
// with arguments or without: an allow entry names the program with the same sidecar flag and
// its "args" is true (any arguments) or false (none, and none are given); no deny entry names
// the program. Other "args" forms allow nothing. The caller still checks that the program is
// one the configuration ships.
bool shell_execute_allows(const GrantScope& scope, std::string_view program, bool sidecar,
                          bool has_args);

}  // namespace vx::config
