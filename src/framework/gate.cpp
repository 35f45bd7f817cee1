#include "framework/gate.hpp"

#include "build_settings.hpp"
#include "config/assets.hpp"
#include "config/url.hpp"

namespace vx::framework {

std::string not_allowed_by_acl(std::string_view command) {
  std::string s = "Command ";
  s.append(command).append(" not allowed by ACL");
  return s;
}

Result<Null> admit_command(const config::AccessAuthority&, const Caller& caller,
                           std::string_view command) {
  const bool own = caller.origin == config::app_origin;
  // same_origin accepts only a bare origin, so a header with a path or a trailing "/" fails.
  const bool hosted = !own && config::same_origin(caller.origin, vx::build::hosted_origin);
  if (own || hosted) return Null{};
  return fail(not_allowed_by_acl(command));
}

}  // namespace vx::framework
