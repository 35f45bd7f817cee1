/*
 * Tests the command gate. build_access_authority turns the hosted origin and the command names
 * into an AccessAuthority. gate classifies the caller's origin, looks up grants by window label
 * and page, and either refuses with a fixed ACL message or returns the matching grants and an
 * optional scope id. Outcomes are sorted into refused, admitted without grants, and admitted by
 * one local or one remote grant.
 */
#include "app/command_table.hpp"
#include "config/policy/access.hpp"

#include <gtest/gtest.h>

#include "build_settings.hpp"

namespace vx::config {
namespace {

// Builds each origin's authority once and keeps it in a static map, whose nodes never move, so the
// returned references stay valid. std::less<> allows lookup by string_view.
const AccessAuthority& built(std::string_view origin) {
  static std::map<std::string, AccessAuthority, std::less<>> cache;
  auto it = cache.find(origin);
  if (it == cache.end()) {
    auto a = build_access_authority(origin, command_names());
    EXPECT_TRUE(a) << a.error();
    it = cache.emplace(std::string(origin), std::move(*a)).first;
  }
  return it->second;
}

const std::string hosted(vx::build::hosted_origin);
const std::string boot = "vexa://localhost";

// Refused: gate returns the ACL error. NoGrant: admitted with an empty grant list. Local and
// Remote: exactly one grant, whose local() flag tells which.
enum class Via : std::uint8_t { Refused, NoGrant, Local, Remote };

struct GateCase {
  const char* what;
  std::string origin;
  std::string window;
  std::string key;
  Via via;
};

TEST(Gate, AdmitsTheBootPageAndTheHostedStudioAndRefusesEveryoneElse) {
  const std::string other_scheme =
      hosted.starts_with("https://") ? "http://" + hosted.substr(8) : "https://" + hosted.substr(7);
  // The boot page is admitted without grants for own commands, even unknown ones, while the hosted
  // page is refused an unknown one. Any window label other than exactly "main" is refused.
  const GateCase cases[] = {
      {"boot page, framework command", boot, "main", "plugin:window|title", Via::Local},
      {"hosted page, framework command", hosted, "main", "plugin:event|listen", Via::Remote},
      {"hosted page, own command", hosted, "main", "export_render", Via::Remote},
      {"hosted page, own command", hosted, "main", "secure_get", Via::Remote},
      {"hosted page, own command", hosted, "main", "make_proxy", Via::Remote},
      {"boot page, own command", boot, "main", "export_render", Via::NoGrant},
      {"boot page, unknown own command", boot, "main", "no_such_command", Via::NoGrant},
      {"hosted page, unknown own command", hosted, "main", "no_such_command", Via::Refused},
      {"same host, other scheme", other_scheme, "main", "export_render", Via::Refused},
      {"same host, other scheme", other_scheme, "main", "plugin:event|listen", Via::Refused},
      {"other host", "https://evil.example", "main", "secure_get", Via::Refused},
      {"other loopback origin", "http://127.0.0.1:1", "main", "secure_get", Via::Refused},
      {"hosted host under another port", hosted + ":4444", "main", "plugin:app|name", Via::Refused},
      {"local-file protocol page", "asset://localhost", "main", "secure_get", Via::Refused},
      {"opaque origin", "null", "main", "secure_get", Via::Refused},
      {"no origin", "", "main", "project_load", Via::Refused},
      {"framework command outside the grants", boot, "main", "plugin:window|set_title", Via::Refused},
      {"framework command outside the grants", hosted, "main", "plugin:webview|print", Via::Refused},
      {"dialog plug-in", boot, "main", "plugin:dialog|open", Via::Refused},
      {"dialog plug-in", hosted, "main", "plugin:dialog|message", Via::Refused},
      {"updater plug-in", boot, "main", "plugin:updater|check", Via::Refused},
      {"shell open", hosted, "main", "plugin:shell|open", Via::Refused},
      {"shell spawn", boot, "main", "plugin:shell|spawn", Via::Refused},
      {"unknown plug-in", boot, "main", "plugin:nope|x", Via::Refused},
      {"other window, local", boot, "settings", "plugin:window|title", Via::Refused},
      {"other window, hosted", hosted, "settings", "plugin:event|listen", Via::Refused},
      {"other window, hosted own command", hosted, "mainx", "secure_get", Via::Refused},
  };
  const AccessAuthority& a = built(hosted);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.origin + " " + c.key);
    // The same label is passed as both window and web view, so only the origin and the key vary
    // here.
    const auto r = gate(a, Caller{c.origin, c.window, c.window}, c.key);
    if (c.via == Via::Refused) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Command " + c.key + " not allowed by ACL");
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // None of these commands carries a scope. Only shell execute does, as tested below.
    EXPECT_FALSE(r->scope_id);
    if (c.via == Via::NoGrant) {
      EXPECT_TRUE(r->grants.empty());
      continue;
    }
    ASSERT_EQ(r->grants.size(), 1u);
    EXPECT_EQ(r->grants[0]->local(), c.via == Via::Local);
  }
}

// Remote pages are matched by origin, so the path, query and fragment do not matter. A host that
// merely begins with the hosted host is refused.
TEST(Gate, HostedPagesAreJudgedByOriginWhateverTheirPath) {
  const AccessAuthority& a = built("https://studio.vexa.invalid");
  for (const char* page : {"https://studio.vexa.invalid", "https://studio.vexa.invalid/dashboard",
                           "https://studio.vexa.invalid/dashboard?x=1#y"}) {
    const Page p{Page::Kind::Remote, page};
    EXPECT_EQ(a.find_grants("plugin:event|listen", "main", "main", p).size(), 1u) << page;
  }
  EXPECT_TRUE(gate(a, {"https://studio.vexa.invalid", "main", "main"}, "secure_set"));
  EXPECT_FALSE(gate(a, {"https://studio.vexa.invalid.evil.example", "main", "main"}, "secure_set"));
  // A loopback studio differs by its port alone.
  const AccessAuthority& loop = built("http://127.0.0.1:41234");
  EXPECT_TRUE(gate(loop, {"http://127.0.0.1:41234", "main", "main"}, "secure_set"));
  EXPECT_FALSE(gate(loop, {"http://127.0.0.1:41235", "main", "main"}, "secure_set"));
  EXPECT_FALSE(gate(loop, {"http://localhost:41234", "main", "main"}, "secure_set"));
}

TEST(Gate, ShellExecuteCarriesItsScopeFromBothKindsOfPage) {
  const AccessAuthority& a = built(hosted);
  for (const std::string& origin : {boot, hosted}) {
    const auto r = gate(a, {origin, "main", "main"}, "plugin:shell|execute");
    ASSERT_TRUE(r) << origin << ": " << r.error();
    // Scope id 1 is reported both on the result and on the grant, and command_scope resolves it to
    // the scope checked below.
    EXPECT_EQ(r->scope_id, std::optional<std::uint64_t>(1));
    ASSERT_EQ(r->grants.size(), 1u);
    EXPECT_EQ(r->grants[0]->scope_id, std::optional<std::uint64_t>(1));
    const GrantScope* scope = a.command_scope(*r->scope_id);
    ASSERT_TRUE(scope);
    EXPECT_TRUE(shell_execute_allows(*scope, "binaries/ffmpeg", true, true));
  }
  EXPECT_FALSE(gate(a, {"https://evil.example", "main", "main"}, "plugin:shell|execute"));
}

TEST(Gate, WebviewLabelAloneDoesNotAdmitWithoutAWebviewPattern) {
  // The grants name windows only: a web view called "main" in another window is not covered.
  const AccessAuthority& a = built(hosted);
  // Only the window label is matched: window "other" is refused even with a web view named "main",
  // and any web view label in window "main" passes.
  EXPECT_FALSE(gate(a, {hosted, "other", "main"}, "plugin:event|listen"));
  EXPECT_TRUE(gate(a, {hosted, "main", "anything"}, "plugin:event|listen"));
}

// The channel fetch command needs no grant, only an admitted origin (boot or hosted, with any
// path). The refusal text uses the command's full key.
TEST(Gate, ChannelFetchNeedsNoGrantButATrustedSender) {
  const AccessAuthority& a = built(hosted);
  EXPECT_TRUE(gate(a, {boot, "main", "main"}, channel_fetch_command));
  EXPECT_TRUE(gate(a, {hosted + "/dashboard", "main", "main"}, channel_fetch_command));
  const auto refused = gate(a, {"https://evil.example", "main", "main"}, channel_fetch_command);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:__channel__|fetch not allowed by ACL");
}

// Even the boot page is refused here, so admission without grants depends on a built authority.
TEST(Gate, AnUnbuiltAuthorityRefusesEverything) {
  const AccessAuthority empty;
  for (const char* key : {"no_such_command", "project_load", "plugin:window|title"})
    EXPECT_FALSE(gate(empty, {boot, "main", "main"}, key)) << key;
}

TEST(Gate, OriginClassification) {
  EXPECT_EQ(page_from_origin("vexa://localhost")->kind, Page::Kind::Local);
  EXPECT_EQ(page_from_origin("https://x.example")->kind, Page::Kind::Remote);
  EXPECT_EQ(page_from_origin("https://x.example")->url, "https://x.example");
  EXPECT_FALSE(page_from_origin(""));
  EXPECT_FALSE(page_from_origin("null"));
  // Only the exact own origin is local: look-alikes are remote and match no grant.
  for (const char* o : {"vexa://localhost:1", "vexa://localhost.evil", "VEXA://localhost"})
    EXPECT_EQ(page_from_origin(o)->kind, Page::Kind::Remote) << o;
  EXPECT_EQ(not_allowed_by_acl("plugin:dialog|open"), "Command plugin:dialog|open not allowed by ACL");
}

}  // namespace
}  // namespace vx::config
