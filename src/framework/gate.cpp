#include "framework/gate.hpp"

namespace vx::framework {

namespace {

// What the engine sends is a serialised origin, "scheme://host[:port]"; anything with a path,
// query or fragment is not one, and must not be matched against the grants' URL patterns.
bool bare_origin(std::string_view origin) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  const std::string_view rest = origin.substr(sep + 3);
  return !rest.empty() && rest.find_first_of("/?#@\\") == std::string_view::npos;
}

}  // namespace

std::string not_allowed_by_acl(std::string_view command) {
  return config::not_allowed_by_acl(command);
}

Result<config::Admission> admit_command(const config::AccessAuthority& a, const Caller& c,
                                        std::string_view command) {
  if (!bare_origin(c.origin)) return fail(not_allowed_by_acl(command));
  return config::gate(a, config::Caller{c.origin, c.window, c.webview}, command);
}

}  // namespace vx::framework
