#pragma once
// The command gate: decides, before anything runs, whether a call may reach its command.
// It judges only what the engine reports about the calling frame, never what a page says
// about itself.
#include <string>
#include <string_view>

#include "config/policy/access.hpp"
#include "base/result.hpp"

namespace vx::framework {

struct Caller {
  std::string_view origin;   // the engine-set Origin of the calling frame; empty when absent
  std::string_view window;   // label of the calling window ("main")
  std::string_view webview;  // label of the calling web view ("main")
};

// "Command {} not allowed by ACL", with the command key.
std::string not_allowed_by_acl(std::string_view command);

// Admitted by the grants (with the scope id a scoped command needs), or the refusal that is
// the call's one reply. A missing or opaque ("null") origin is always refused; a remote origin
// is admitted only where a grant names it exactly (scheme, host and port).
Result<config::Admission> admit_command(const config::AccessAuthority& authority,
                                        const Caller& caller, std::string_view command);

}  // namespace vx::framework
