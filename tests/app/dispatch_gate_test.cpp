// The grants against the program's own command table, and a refused or admitted call on its
// way to dispatch_command.
#include <gtest/gtest.h>

#include <set>

#include "app/command_table.hpp"
#include "build_settings.hpp"
#include "config/policy/access.hpp"
#include "lib/dispatch.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace vx::config {
namespace {

TEST(GrantsAndDispatch, OwnCommandGrantsAreExactlyTheCommandTable) {
  std::set<std::string> served;
  for (const auto& c : command_table()) served.emplace(c.name);
  auto a = build_access_authority(command_names());
  ASSERT_TRUE(a) << a.error();
  std::set<std::string> bare;
  for (const auto& [key, grants] : a->granted())
    if (!key.starts_with("plugin:")) bare.insert(key);
  EXPECT_EQ(bare, served);
}

// The bridge's order of work: the gate first, then the dispatcher, then "not found".
std::string call_through_gate(const AccessAuthority& a, test::Harness& h, std::string_view origin,
                              const std::string& name) {
  auto admitted = gate(a, {origin, "main", "main"}, name);
  if (!admitted) return admitted.error();
  auto answer = h.call(name, json::Value::object());
  if (!answer) return command_not_found(name);
  return answer->body;
}

TEST(GrantsAndDispatch, UnknownNameReachesNotFoundFromTheBootPageOnly) {
  test::TempDir dir;
  test::Harness h{dir.path()};
  auto a = build_access_authority(command_names());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(call_through_gate(*a, h, "vexa://localhost", "no_such_command"),
            "Command no_such_command not found");
  EXPECT_EQ(call_through_gate(*a, h, vx::build::hosted_origin, "no_such_command"),
            "Command no_such_command not allowed by ACL");
  EXPECT_EQ(call_through_gate(*a, h, "https://evil.example", "proxy_storage"),
            "Command proxy_storage not allowed by ACL");
}

}  // namespace
}  // namespace vx::config
