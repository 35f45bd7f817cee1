#pragma once
// The permission manifests of the framework's plug-ins: for each plug-in, the permissions a
// capability may name (each allows or denies one command) and the default set that a
// reference to the plug-in's default stands for. Fixed at build time; built once at start-up.
//
// References: inside a manifest a bare identifier ("allow-open"); from outside it the manifest
// key, ":" and the identifier ("core:window:default"). Identifiers hold no ":", keys may.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/read.hpp"

namespace vx::config {

struct Permission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;
  std::optional<std::vector<json::Value>> scope_allow;
  std::optional<std::vector<json::Value>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // references, in stored order
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::optional<json::Value> global_scope_schema;
  std::map<std::string, Permission> permissions;  // by identifier, byte order
  std::map<std::string, PermissionSet> permission_sets;
};

// By manifest key, byte order ("core" before "core:app").
using ManifestTable = std::map<std::string, PermissionManifest>;

// One manifest as the build states it: its commands and its default set. Every command x
// yields "allow-X" and "deny-X" (X is x with "_" as "-"); `aliases` are further permission
// names for an existing command ("ask" -> "message" yields "allow-ask" and "deny-ask").
struct ManifestAlias {
  std::string_view name;
  std::string_view command;
};
struct ManifestSource {
  std::string_view key;
  std::span<const std::string_view> commands;  // byte order
  std::span<const std::string_view> default_set;
  std::span<const ManifestAlias> aliases;
};

// The thirteen manifests, in key order.
std::span<const ManifestSource> manifest_sources();

// The core app plug-in's query of the framework's own version.
inline constexpr std::string_view framework_version_command = "framework_version";

// Builds the table from `manifest_sources()` by the allow/deny rule.
ManifestTable build_manifest_table();
ManifestTable build_manifest_table(std::span<const ManifestSource> sources);

// "set_icon_as_template" -> "set-icon-as-template".
std::string permission_suffix(std::string_view command);

}  // namespace vx::config
