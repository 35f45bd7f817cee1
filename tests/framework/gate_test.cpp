// The gate as the framework calls it for every bridge call: the real access authority of the
// program, judged by the calling frame's origin.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "build_settings.hpp"
#include "framework/gate.hpp"

namespace vx::framework {
namespace {

const std::string hosted(vx::build::hosted_origin);

const config::AccessAuthority& authority() {
  static const config::AccessAuthority a = [] {
    auto built = config::build_access_authority(hosted, command_names());
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : config::AccessAuthority{};
  }();
  return a;
}

struct Case {
  std::string origin;
  std::string command;
  bool admitted;
  std::string window = "main";
};

TEST(Gate, JudgesEachCallByItsFramesOriginAndTheGrants) {
  const std::vector<Case> cases = {
      // The boot page and the hosted studio reach their commands.
      {"vexa://localhost", "project_save", true},
      {hosted, "project_save", true},
      {"vexa://localhost", "plugin:event|listen", true},
      {hosted, "plugin:event|listen", true},
      {hosted, "plugin:app|name", true},
      {hosted, "plugin:window|inner_size", true},
      {"vexa://localhost", "plugin:shell|execute", true},
      {hosted, "plugin:shell|execute", true},
      // An unknown name of the program's own: from the boot page it goes on to "not found";
      // from a remote page no grant names it.
      {"vexa://localhost", "no_such_command", true},
      {hosted, "no_such_command", false},
      // Framework commands outside the grants.
      {"vexa://localhost", "plugin:shell|open", false},
      {hosted, "plugin:shell|open", false},
      {hosted, "plugin:dialog|open", false},
      {hosted, "plugin:updater|check", false},
      {"vexa://localhost", "plugin:e2e|report", false},
      {hosted, "plugin:event|listen ", false},
      // Any other origin, or none.
      {"", "project_save", false},
      {"null", "project_save", false},
      {"null", "plugin:event|listen", false},
      {"https://evil.example", "project_save", false},
      {"https://evil.example", "plugin:shell|execute", false},
      {"http://localhost", "plugin:event|listen", false},
      {hosted + "/", "project_save", false},
      {hosted + "/dashboard", "project_save", false},
      {hosted + ".evil.example", "project_save", false},
      {"vexa://localhost/", "project_save", false},
      {"vexa://localhost/index.html", "plugin:event|listen", false},
      {"vexa://localhost:1", "project_save", false},
      {"vexa://otherhost", "project_save", false},
      {"file://", "project_save", false},
      // Another window than the one the grants name.
      {hosted, "plugin:event|listen", false, "settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " " + c.command + " " + c.window);
    auto r = admit_command(authority(), Caller{c.origin, c.window, c.window}, c.command);
    EXPECT_EQ(r.has_value(), c.admitted);
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(Gate, ShellExecuteCarriesItsScopeAndOthersNone) {
  for (const std::string& origin : {std::string("vexa://localhost"), hosted}) {
    SCOPED_TRACE(origin);
    auto exec = admit_command(authority(), Caller{origin, "main", "main"}, "plugin:shell|execute");
    ASSERT_TRUE(exec) << exec.error();
    ASSERT_TRUE(exec->scope_id);
    const config::GrantScope* scope = authority().command_scope(*exec->scope_id);
    ASSERT_NE(scope, nullptr);
    EXPECT_TRUE(config::shell_execute_allows(*scope, "binaries/ffmpeg", true, true));
    EXPECT_FALSE(config::shell_execute_allows(*scope, "binaries/ffmpeg", false, true));
    EXPECT_FALSE(config::shell_execute_allows(*scope, "/bin/sh", false, true));

    auto listen = admit_command(authority(), Caller{origin, "main", "main"}, "plugin:event|listen");
    ASSERT_TRUE(listen);
    EXPECT_FALSE(listen->scope_id);
  }
}

TEST(Gate, AnEmptyAuthorityRefusesEverything) {
  const config::AccessAuthority none;
  auto r = admit_command(none, Caller{"vexa://localhost", "main", "main"}, "project_save");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command project_save not allowed by ACL");
}

}  // namespace
}  // namespace vx::framework
