#pragma once
// The access authority that the command gate consults for every call over the bridge: the
// permission manifests, the resolved grants, the denials and the scopes, built once at
// start-up and never changed afterwards (so it is read from any thread without a lock).
//
// The gate judges the caller by the Origin that the engine set on the bridge request for the
// calling frame, never by the web view's address nor by anything the page says about itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/policy/grants.hpp"
#include "config/policy/manifest.hpp"
#include "base/result.hpp"

namespace vx::config {

// The calling page: one the application serves itself, or a remote page by its URL (here:
// the origin of its frame).
struct Page {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::string_view url;  // Remote only
};

// The page of a caller whose frame has `origin` ("vexa://localhost" is local). Absent when the
// origin is missing or opaque ("", "null"): such a call has no trustworthy sender.
std::optional<Page> page_from_origin(std::string_view origin);

// One bridge call's sender as the framework knows it.
struct Caller {
  std::string_view origin;   // the engine-set Origin of the calling frame; "" when none
  std::string_view window;   // label of the calling window ("main")
  std::string_view webview;  // label of the calling web view
};

// An admitted call: the grants that cover it (empty for a call admitted without a grant) and
// the scope id they carry, which names the `GrantScope` limiting a scoped command.
struct Admission {
  std::vector<const CommandGrant*> grants;
  std::optional<std::uint64_t> scope_id;
};

// The framework's channel-fetch command. It needs no grant of its own, but only a page that
// is a trusted sender (the local pages, or a remote origin some grant names) may call it.
inline constexpr std::string_view channel_fetch_command = "plugin:__channel__|fetch";

class AccessAuthority {
 public:
  // Empty: refuses every call. The real one comes from `build_access_authority`.
  AccessAuthority() = default;

  // The grants of `key` that cover the call, in table order; empty when none does or the key
  // is denied.
  std::vector<const CommandGrant*> find_grants(std::string_view key, std::string_view window,
                                               std::string_view webview, const Page& page) const;

  // The gate's decision: admitted with its grants and scope id, or absent when refused.
  //   - no trustworthy origin: refused;
  //   - a key without "plugin:" (one of the program's own commands) from a local page, while
  //     the program has no manifest of its own: admitted without regard to the grants, so an
  //     unknown name reaches "Command {} not found";
  //   - the channel-fetch command from a trusted page: admitted without a grant;
  //   - anything else: admitted when at least one grant covers it.
  std::optional<Admission> resolve(const Caller& caller, std::string_view key) const;

  // The scope with `id`; nullptr when there is none.
  const GrantScope* command_scope(std::uint64_t id) const;

  const ManifestTable& manifests() const { return manifests_; }
  const GrantTable& granted() const { return granted_; }
  const DenyTable& denied() const { return denied_; }
  const CommandScopeTable& command_scopes() const { return command_scopes_; }
  const GlobalScopeTable& global_scopes() const { return global_scopes_; }
  bool has_app_manifest() const { return has_app_manifest_; }

 private:
  friend Result<AccessAuthority> build_access_authority(std::string_view hosted_origin,
                                                        std::span<const std::string_view>);
  bool trusted_sender(const Page& page) const;

  bool built_ = false;
  ManifestTable manifests_;
  GrantTable granted_;
  DenyTable denied_;
  CommandScopeTable command_scopes_;
  GlobalScopeTable global_scopes_;
  bool has_app_manifest_ = false;
};

// The authority of this program: the thirteen manifests, the grants of the capability
// "default" for `hosted_origin` with the program's own commands, no denials, scope 1 = the
// shell-execute scope. An error only when the compiled-in configuration is broken (a pattern
// that does not compile).
Result<AccessAuthority> build_access_authority(std::string_view hosted_origin,
                                               std::span<const std::string_view> own_commands);
// The same for the build's hosted origin.
Result<AccessAuthority> build_access_authority(std::span<const std::string_view> own_commands);

// "Command {key} not allowed by ACL".
std::string not_allowed_by_acl(std::string_view key);

// Every bridge call passes here before anything runs: the admission, or the refusal text
// that is the call's one reply.
Result<Admission> gate(const AccessAuthority& authority, const Caller& caller,
                       std::string_view key);

}  // namespace vx::config
