/*
 * Checks the permission manifest table that build_manifest_table derives from manifest_sources. It
 * covers the keys and their order, the "core" entry that only gathers the core default sets, the
 * command and permission counts of each manifest, the one-command allow and deny pair made for
 * every source command, and which commands each default set leaves out. The table is built once
 * and shared through the fixture, and every test only reads it, so the tests do not depend on the
 * order they run in.
 */
#include "config/policy/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vx::config {
namespace {

// Fixture whose helpers give every test the same table by const reference.
class Manifests : public ::testing::Test {
 protected:
  static const ManifestTable& table() {
    // A function-local static is built on the first call and reused afterwards, so a fault in
    // build_manifest_table surfaces in whichever test runs first.
    static const ManifestTable t = build_manifest_table();
    return t;
  }
  // Looks up by exact key through the table's at, with no fallback for an unknown key.
  static const PermissionManifest& at(const std::string& key) { return table().at(key); }
};

// Copies the keys in the table's own iteration order, so comparing the result with a vector checks
// both which keys exist and their order.
std::vector<std::string> keys_of(const ManifestTable& t) {
  std::vector<std::string> out;
  for (const auto& [k, m] : t) out.push_back(k);
  return out;
}

// Byte order puts a prefix first: "core" comes before "core:app", and "core:window" comes before
// "dialog" because 'c' < 'd'.
TEST_F(Manifests, ThirteenKeysInByteOrder) {
  const std::vector<std::string> expected = {
      "core",       "core:app",       "core:event", "core:image",   "core:menu",
      "core:path",  "core:resources", "core:tray",  "core:webview", "core:window",
      "dialog",     "shell",          "updater"};
  EXPECT_EQ(keys_of(table()), expected);
  // The source list is checked separately from the table, because the table's order comes from its
  // keys while the sources keep the order they are written in.
  std::vector<std::string> source_keys;
  for (const auto& s : manifest_sources()) source_keys.emplace_back(s.key);
  EXPECT_EQ(source_keys, expected);  // the source table is stated in the same order
}

TEST_F(Manifests, CoreGathersTheNineCoreDefaultSetsAndOwnsNothing) {
  const auto& core = at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_TRUE(core.permission_sets.empty());
  ASSERT_TRUE(core.default_set);
  // This list is deliberately unsorted; the members keep the order in which they are stated, and
  // the EXPECT_EQ checks that order.
  const std::vector<std::string> expected = {
      "core:path:default",   "core:event:default", "core:window:default",
      "core:webview:default", "core:app:default",  "core:image:default",
      "core:resources:default", "core:menu:default", "core:tray:default"};
  EXPECT_EQ(core.default_set->members, expected);
  // Each reference is split at its last colon, so "core:path:default" yields the key "core:path"
  // and the identifier "default". That manifest must exist and have a default set with exactly
  // that identifier.
  for (const auto& ref : core.default_set->members) {
    const auto colon = ref.rfind(':');
    const auto it = table().find(ref.substr(0, colon));
    ASSERT_NE(it, table().end()) << ref;
    ASSERT_TRUE(it->second.default_set) << ref;
    EXPECT_EQ(it->second.default_set->identifier, ref.substr(colon + 1));
  }
}

TEST_F(Manifests, CountsOfCommandsPermissionsAndDefaultMembers) {
  struct Row {
    const char* key;
    std::size_t commands, permissions, defaults;
  };
  // Commands are distinct names across allow and deny lists. Permissions are usually twice the
  // commands; dialog (3 commands, 10 permissions) adds aliases without new commands. The
  // core:window default set holds 28 of its 156 permissions.
  const Row rows[] = {
      {"core", 0, 0, 9},         {"core:app", 15, 30, 8},     {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},  {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12}, {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28}, {"dialog", 3, 10, 3},     {"shell", 5, 10, 1},
      {"updater", 4, 8, 4},
  };
  std::size_t total = 0;
  for (const auto& row : rows) {
    const auto& m = at(row.key);
    // A set removes duplicates, because an allow and a deny permission name the same command and
    // must count once.
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) {
      commands.insert(p.commands_allow.begin(), p.commands_allow.end());
      commands.insert(p.commands_deny.begin(), p.commands_deny.end());
    }
    EXPECT_EQ(commands.size(), row.commands) << row.key;
    EXPECT_EQ(m.permissions.size(), row.permissions) << row.key;
    EXPECT_EQ(m.default_set->members.size(), row.defaults) << row.key;
    total += m.permissions.size();
  }
  // Sum of the permission column: 30+8+10+44+16+2+24+36+156+10+10+8 = 354, with "core" adding 0.
  EXPECT_EQ(total, 354u);
  // Every source's command list must already be sorted, so the sources can be compared by eye and
  // by binary search.
  for (const auto& src : manifest_sources())
    EXPECT_TRUE(std::is_sorted(src.commands.begin(), src.commands.end())) << src.key;
}

TEST_F(Manifests, EveryCommandHasAnAllowAndADenyPermissionOfOneCommandEach) {
  for (const auto& src : manifest_sources()) {
    const auto& m = at(std::string(src.key));
    for (std::string_view command : src.commands) {
      // permission_suffix turns a command name into the id suffix, for example
      // "set_icon_as_template" becomes "set-icon-as-template" as checked below.
      const std::string x = permission_suffix(command);
      const auto& allow = m.permissions.at("allow-" + x);
      const auto& deny = m.permissions.at("deny-" + x);
      EXPECT_EQ(allow.commands_allow, std::vector<std::string>{std::string(command)});
      EXPECT_TRUE(allow.commands_deny.empty());
      EXPECT_TRUE(deny.commands_allow.empty());
      EXPECT_EQ(deny.commands_deny, std::vector<std::string>{std::string(command)});
    }
    // This second pass covers every permission, including aliases that match no source command
    // directly: each id names itself, holds exactly one command on one side, and carries no
    // optional field.
    for (const auto& [id, p] : m.permissions) {
      EXPECT_EQ(p.identifier, id);
      EXPECT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << id;
      // The side decides the prefix: a permission with no allowed command must be a deny-
      // permission.
      EXPECT_TRUE(id.starts_with(p.commands_allow.empty() ? "deny-" : "allow-")) << id;
      EXPECT_FALSE(p.description || p.scope_allow || p.scope_deny || p.platforms || p.version) << id;
    }
    EXPECT_FALSE(m.global_scope_schema) << src.key;
    EXPECT_TRUE(m.permission_sets.empty()) << src.key;
    ASSERT_TRUE(m.default_set) << src.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
  }
  // Spot check of one generated pair, which ties the command "set_title" to the id
  // "deny-set-title" through permission_suffix.
  const auto& title = at("core:window").permissions.at("deny-set-title");
  EXPECT_TRUE(title.commands_allow.empty());
  EXPECT_EQ(title.commands_deny, std::vector<std::string>{"set_title"});
  EXPECT_EQ(permission_suffix("set_icon_as_template"), "set-icon-as-template");
  // All allow-permissions sort before all deny-permissions.
  const auto& window = at("core:window").permissions;
  // "allow-" sorts before "deny-" because 'a' < 'd', so the first key of the window map is an
  // allow and its last key is a deny.
  EXPECT_TRUE(window.begin()->first.starts_with("allow-"));
  EXPECT_TRUE(window.rbegin()->first.starts_with("deny-"));
}

TEST_F(Manifests, DialogAsksAndConfirmsThroughItsMessageBox) {
  const auto& dialog = at("dialog");
  // ask and confirm have no command of their own; all three ids resolve to the single "message"
  // command.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(dialog.permissions.at(id).commands_allow, std::vector<std::string>{"message"}) << id;
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"})
    EXPECT_EQ(dialog.permissions.at(id).commands_deny, std::vector<std::string>{"message"}) << id;
  // Dialog's default set keeps the stated order, not the map's sorted order.
  EXPECT_EQ(dialog.default_set->members,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
}

TEST_F(Manifests, DefaultSetsNameOwnAllowPermissionsAndLeaveOutWhatTheyShould) {
  struct Row {
    const char* key;
    std::size_t left_out;
  };
  // left_out is the number of distinct allowed commands minus those the default set allows. For
  // example, core:window gives 78 − 28 = 50, core:webview gives 18 − 4 = 14, core:app gives 15 − 8
  // = 7, and shell gives 5 − 1 = 4.
  const Row rows[] = {{"core:app", 7},  {"core:event", 0}, {"core:image", 0}, {"core:menu", 0},
                      {"core:path", 0}, {"core:resources", 0}, {"core:tray", 0},
                      {"core:webview", 14}, {"core:window", 50}, {"dialog", 0},
                      {"shell", 4},     {"updater", 0}};
  for (const auto& row : rows) {
    const auto& m = at(row.key);
    std::set<std::string> allowed;
    for (const auto& member : m.default_set->members) {
      // A manifest's own default set names bare permission ids, unlike the "core" set, which
      // refers across manifests with colons.
      ASSERT_EQ(member.find(':'), std::string::npos) << member;
      const auto it = m.permissions.find(member);
      ASSERT_NE(it, m.permissions.end()) << row.key << " " << member;
      // Every default member must be an allow permission of one command; a deny permission or an
      // alias would fail here or would skew the count.
      ASSERT_EQ(it->second.commands_allow.size(), 1u) << member;
      allowed.insert(it->second.commands_allow[0]);
    }
    std::set<std::string> commands;
    for (const auto& [id, p] : m.permissions) commands.insert(p.commands_allow.begin(), p.commands_allow.end());
    EXPECT_EQ(commands.size() - allowed.size(), row.left_out) << row.key;
  }
  EXPECT_EQ(at("shell").default_set->members, std::vector<std::string>{"allow-open"});
  // Shell allows only opening by default, and its execute permission carries no scope of its own.
  EXPECT_FALSE(at("shell").permissions.at("allow-execute").scope_allow);
  // Nothing that changes a window is in its default set.
  for (const auto& member : at("core:window").default_set->members)
    EXPECT_FALSE(member.starts_with("allow-set-")) << member;
  const auto& app = at("core:app").default_set->members;
  // The third member of the app default set is derived from framework_version_command, so renaming
  // that command keeps this check in step.
  EXPECT_EQ(app[2], "allow-" + permission_suffix(framework_version_command));
}

}  // namespace
}  // namespace vx::config
