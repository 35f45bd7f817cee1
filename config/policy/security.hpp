#pragma once
// The security part of the application configuration: the shipped and development
// content-security policies, the scope of the local-file protocol, the capability reference
// and the page switches. Built once at start-up; read-only afterwards.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/origins.hpp"
#include "config/policy/glob.hpp"
#include "base/result.hpp"

namespace vx::config {

// The files the local-file protocol may hand out.
struct AssetScope {
  std::vector<GlobPattern> allowed;
  std::vector<GlobPattern> denied;

  // Errors: the first pattern that does not compile.
  static Result<AssetScope> make(std::span<const std::string_view> allowed,
                                 std::span<const std::string_view> denied = {});
};

// Whether the scope allows `canonical_path`: an absolute path already resolved by the file
// system (links followed, no "." or ".." components, no empty components, no trailing "/",
// no NUL). A path not in that form is refused rather than matched, so a caller that forgot to
// canonicalise cannot slip "/allowed/../elsewhere" past a narrowed scope. Allowed when some
// allowed pattern matches and no denied one does.
bool asset_scope_allows(const AssetScope& scope, std::string_view canonical_path);
bool is_canonical_path(std::string_view path);

// Off (false): "script-src" and "style-src" are both completed; on (true): neither; or the
// directive names that are not completed.
using CompletionExempt = std::variant<bool, std::vector<std::string>>;
bool completion_exempts(const CompletionExempt& exempt, std::string_view directive);

struct SecuritySettings {
  std::optional<std::string> csp;      // the shipped policy; absent: no header, no completion
  std::optional<std::string> dev_csp;  // development runs only; never applied by the shell
  std::optional<std::map<std::string, std::string>> response_headers;  // extra page headers
  std::vector<std::string> capabilities;  // capability identifiers
  CompletionExempt csp_completion_exempt = false;
  AssetScope asset_scope;
  std::string page_pattern;  // "brownfield": pages call the bridge directly
  bool freeze_prototype = false;
};

// The shipped policy for `hosted_origin`: ten directives.
std::string shipped_csp(std::string_view hosted_origin);
// The development policy: seven directives, no hosted origin.
std::string development_csp();

// This program's settings: both policies (the shipped one for the build's hosted origin),
// the scope "**", the capability "default", "brownfield", no frozen prototype.
SecuritySettings shipped_security_settings();
SecuritySettings shipped_security_settings(std::string_view hosted_origin);

}  // namespace vx::config
