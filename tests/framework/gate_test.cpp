// Until the grant tables decide, the gate admits exactly two origins: the application's own and
// the hosted studio's, compared as whole origins.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "framework/gate.hpp"

namespace vx::framework {
namespace {

TEST(Gate, AdmitsOnlyTheOwnAndTheHostedOrigin) {
  const std::string hosted(vx::build::hosted_origin);
  struct Case {
    std::string origin;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"vexa://localhost", true},
      {hosted, true},
      {"", false},
      {"null", false},
      {"vexa://localhost/", false},
      {"vexa://localhost:1", false},
      {"vexa://otherhost", false},
      {hosted + "/", false},
      {hosted + "/dashboard", false},
      {hosted + ":8443", false},
      {"http://" + hosted.substr(hosted.find("://") + 3), false},
      {hosted + ".evil.example", false},
      {"https://evil.example", false},
      {"http://localhost", false},
      {"file://", false},
  };
  const config::AccessAuthority authority;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto r = admit_command(authority, Caller{c.origin, "main", "main"}, "project_save");
    EXPECT_EQ(r.has_value(), c.admitted);
    if (!r) {
      EXPECT_EQ(r.error(), "Command project_save not allowed by ACL");
    }
  }
}

TEST(Gate, RefusalNamesTheCommandKeyAsSent) {
  const config::AccessAuthority authority;
  auto r = admit_command(authority, Caller{"https://evil.example", "main", "main"},
                         "plugin:event|listen ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command plugin:event|listen  not allowed by ACL");
}

}  // namespace
}  // namespace vx::framework
