#include "framework/gate.hpp"

#include "base/url.hpp"

namespace vx::framework {

std::string not_allowed_by_acl(std::string_view command) {
  return config::not_allowed_by_acl(command);
}

Result<config::Admission> admit_command(const config::AccessAuthority& a, const Caller& c,
                                        std::string_view command) {
  // What the engine sends is a serialised origin; anything with a path, query or fragment is
  // not one, and must not be matched against the grants' URL patterns.
  if (!bare_origin(c.origin)) return fail(not_allowed_by_acl(command));
  return config::gate(a, config::Caller{c.origin, c.window, c.webview}, command);
}

}  // namespace vx::framework
