/*
 * Tests the access authority built from the program's command names. It is a grant table keyed by
 * framework `plugin:name|command` keys and by the program's own command names, where each grant
 * lists windows, webviews, a local flag or remote origin, and an optional scope id. Capabilities
 * are resolved against a manifest table of plug-in permissions and permission sets; command scopes
 * are looked up by id, and shell_execute_allows judges a program launch against one scope. The
 * authority is built once and shared by every test here.
 */
#include "app/command_table.hpp"
#include "config/policy/grants.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "build_settings.hpp"
#include "config/policy/access.hpp"

namespace vx::config {
namespace {

// Every command with a grant, as the configuration states them.
const std::vector<std::string> literal_keys = {
    // app (8)
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|version", "plugin:app|framework_version",
    // event (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path (8)
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
    "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources (1)
    "plugin:resources|close",
    // shell (1)
    "plugin:shell|execute",
    // tray (12)
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // webview (4)
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    // window (28)
    "plugin:window|activity_name", "plugin:window|available_monitors",
    "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
    "plugin:window|title",
    // the program's own (26)
    "project_load", "project_save", "library_read", "library_write", "library_delete",
    "save_recording", "paths_exist", "secure_get", "secure_set", "secure_delete", "pick_media",
    "pick_export_path", "update_check", "update_install", "enhance_local", "probe_media",
    "make_proxy", "cancel_proxy", "proxy_key", "proxy_lookup", "proxy_remove", "proxy_storage",
    "proxy_clear_all", "split_audio", "export_render", "cancel_export",
};

const AccessAuthority& authority() {
  // Built on first use from the program's command names; every later call returns the same object.
  static const AccessAuthority a = [] {
    auto built = build_access_authority(command_names());
    EXPECT_TRUE(built) << built.error();
    return std::move(*built);
  }();
  return a;
}

TEST(GrantTable, HoldsExactlyTheStatedKeysInByteOrder) {
  std::vector<std::string> expected = literal_keys;
  // The groups add up to 8 + 4 + 5 + 22 + 8 + 1 + 1 + 12 + 4 + 28 = 93 plug-in keys, plus 26 of
  // the program's own, for 119 in all; the adjacent_find check proves no key is listed twice.
  ASSERT_EQ(expected.size(), 119u);
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(std::adjacent_find(expected.begin(), expected.end()), expected.end());

  std::vector<std::string> keys;
  // granted() yields keys in byte order, so its list must equal the sorted literal list.
  for (const auto& [key, grants] : authority().granted()) keys.push_back(key);
  EXPECT_EQ(keys, expected);
  // In byte order `c` sorts before `p`, so `cancel_export` leads; `update_install` ends the list
  // because `u` is the highest first letter and `i` follows the `c` of `update_check`.
  EXPECT_EQ(keys.front(), "cancel_export");
  EXPECT_EQ(keys.back(), "update_install");
  EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                          [](const std::string& k) { return k.starts_with("plugin:"); }),
            93);
  EXPECT_TRUE(authority().denied().empty());
}

TEST(GrantTable, EveryCommandHasALocalThenARemoteGrantForWindowMain) {
  for (const auto& [key, grants] : authority().granted()) {
    // Each key has exactly two grants, local first and then remote for the hosted origin, both
    // limited to the window pattern `main` with an empty webview list; only shell execute carries
    // a scope, with id 1.
    ASSERT_EQ(grants.size(), 2u) << key;
    EXPECT_TRUE(grants[0].local()) << key;
    ASSERT_FALSE(grants[1].local()) << key;
    EXPECT_EQ(grants[1].remote->source(), vx::build::hosted_origin) << key;
    for (const auto& g : grants) {
      ASSERT_EQ(g.windows.size(), 1u) << key;
      EXPECT_EQ(g.windows[0].source(), "main");
      EXPECT_TRUE(g.webviews.empty()) << key;
      if (key == "plugin:shell|execute") EXPECT_EQ(g.scope_id, std::optional<std::uint64_t>(1));
      else EXPECT_FALSE(g.scope_id) << key;
    }
  }
}

TEST(GrantTable, NothingOfTheDialogUpdaterOrOtherShellCommandsIsGranted) {
  const auto& manifests = authority().manifests();
  for (const char* plugin : {"dialog", "updater", "shell"}) {
    // Walks every allow list in the dialog, updater and shell manifests and forms each command's
    // grant key; shell execute is skipped as the one command meant to be granted.
    for (const auto& [id, p] : manifests.at(plugin).permissions) {
      for (const auto& c : p.commands_allow) {
        const std::string key = framework_command_key(plugin, c);
        if (key == "plugin:shell|execute") continue;
        EXPECT_FALSE(authority().granted().contains(key)) << key;
      }
    }
  }
}

TEST(GrantTable, TheShellExecuteScopeAllowsTheTwoSidecarsWithAnyArguments) {
  // Scope 1 is the only command scope, and there are no global scopes and no app manifest.
  const GrantScope* scope = authority().command_scope(1);
  ASSERT_TRUE(scope);
  ASSERT_EQ(scope->allow.size(), 2u);
  // Entries are compared as exact JSON text.
  EXPECT_EQ(scope->allow[0].dump(), R"({"args":true,"name":"binaries/deepfilter","sidecar":true})");
  EXPECT_EQ(scope->allow[1].dump(), R"({"args":true,"name":"binaries/ffmpeg","sidecar":true})");
  EXPECT_TRUE(scope->deny.empty());
  EXPECT_FALSE(authority().command_scope(2));
  EXPECT_EQ(authority().command_scopes().size(), 1u);
  EXPECT_TRUE(authority().global_scopes().empty());
  EXPECT_FALSE(authority().has_app_manifest());

  struct Case {
    const char* program;
    bool sidecar, has_args, allowed;
  };
  // The name must match exactly, trailing space included, and the sidecar flag must agree; with
  // `args` true a call is allowed with or without arguments.
  const Case cases[] = {
      {"binaries/ffmpeg", true, true, true},   {"binaries/ffmpeg", true, false, true},
      {"binaries/ffmpeg", false, true, false}, {"ffmpeg", true, true, false},
      {"binaries/ffmpeg ", true, true, false}, {"/usr/bin/ffmpeg", false, true, false},
      {"sh", false, true, false},              {"binaries/deepfilter", true, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell_execute_allows(*scope, c.program, c.sidecar, c.has_args), c.allowed)
        << c.program << " sidecar=" << c.sidecar;
}

TEST(GrantScopes, ArgumentsRuleAndDenialsAreHonoured) {
  // `args` false allows only a call without arguments; a list of argument validators is not
  // offered by this check even with no arguments; a deny entry matching only by name overrides an
  // allow.
  GrantScope s;
  s.allow.push_back(ScopeValue::parse(R"({"args":false,"name":"a","sidecar":true})"));
  s.allow.push_back(ScopeValue::parse(R"({"args":["-v"],"name":"b","sidecar":true})"));
  s.allow.push_back(ScopeValue::parse(R"({"args":true,"name":"c","sidecar":true})"));
  s.deny.push_back(ScopeValue::parse(R"({"name":"c"})"));
  EXPECT_TRUE(shell_execute_allows(s, "a", true, false));
  EXPECT_FALSE(shell_execute_allows(s, "a", true, true));
  EXPECT_FALSE(shell_execute_allows(s, "b", true, false));  // a validator list: not offered
  EXPECT_FALSE(shell_execute_allows(s, "c", true, true));   // denied wins
}

TEST(Resolution, SetsAndScopedPermissionsResolveToKeyedGrants) {
  // A small manifest world: plug-in "x" with a default set, one bare and one nested reference.
  constexpr std::string_view x_commands[] = {"a", "b_c", "d"};
  constexpr std::string_view x_default[] = {"allow-a", "deny-d"};
  constexpr std::string_view top_default[] = {"core:x:default"};
  // The top-level core default set points at x's default set, which allows `a` and denies `d`.
  const ManifestSource sources[] = {{"core", {}, top_default, {}},
                                    {"core:x", x_commands, x_default, {}}};
  const ManifestTable manifests = build_manifest_table(sources);

  Capability cap;
  cap.windows = {"main", "aux-*"};
  cap.webviews = {"panel"};
  cap.local = false;
  cap.remote_origins = {"https://one.example", "https://two.example"};
  // Each permission pairs an identifier with an optional scope id; `core:x:allow-b-c` resolves to
  // the command `b_c`, so hyphens in a permission name stand for underscores.
  cap.permissions = {{"core:default", std::nullopt}, {"core:x:allow-b-c", 7}};
  cap.own_commands = {"mine"};
  auto resolved = resolve_capability(cap, manifests);
  ASSERT_TRUE(resolved) << resolved.error();

  std::vector<std::string> keys;
  for (const auto& [k, g] : resolved->granted) keys.push_back(k);
  // Plug-in `core:x` gives keys under `plugin:x`, while the program's own command keeps its bare
  // name and sorts first.
  EXPECT_EQ(keys, (std::vector<std::string>{"mine", "plugin:x|a", "plugin:x|b_c"}));
  ASSERT_EQ(resolved->denied.size(), 1u);
  // The set's deny entry lands in the denied set, separate from the grants.
  EXPECT_TRUE(resolved->denied.contains("plugin:x|d"));

  const auto& scoped = resolved->granted.at("plugin:x|b_c");
  ASSERT_EQ(scoped.size(), 2u);  // no local grant; one per remote origin, in order
  EXPECT_EQ(scoped[0].remote->source(), "https://one.example");
  EXPECT_EQ(scoped[1].remote->source(), "https://two.example");
  // Scope id 7 from the permission reference reaches every grant of that command, while the
  // unscoped default set leaves `a` without one.
  EXPECT_EQ(scoped[0].scope_id, std::optional<std::uint64_t>(7));
  EXPECT_EQ(scoped[0].windows.size(), 2u);
  EXPECT_EQ(scoped[0].webviews[0].source(), "panel");
  EXPECT_FALSE(resolved->granted.at("plugin:x|a")[0].scope_id);
}

TEST(Resolution, BrokenConfigurationIsAnErrorNotAGuess) {
  const ManifestTable manifests = build_manifest_table();
  auto with = [&](auto change) {
    // Each case starts from the default capability and applies one change that must fail with a
    // specific message.
    Capability cap = default_capability("https://studio.vexa.invalid", command_names());
    change(cap);
    return resolve_capability(cap, manifests);
  };
  auto unknown = with([](Capability& c) { c.permissions.push_back({"core:window:allow-fly", {}}); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown permission `core:window:allow-fly`");
  auto no_manifest = with([](Capability& c) { c.permissions.push_back({"nope:default", {}}); });
  ASSERT_FALSE(no_manifest);
  EXPECT_EQ(no_manifest.error(), "unknown permission `nope:default`");
  // A wildcard host is refused as a remote-origin pattern.
  auto bad_origin = with([](Capability& c) { c.remote_origins = {"https://*.vexa.invalid"}; });
  ASSERT_FALSE(bad_origin);
  EXPECT_TRUE(bad_origin.error().starts_with("invalid URL pattern")) << bad_origin.error();
  // An unclosed class makes the window glob fail to compile.
  auto bad_window = with([](Capability& c) { c.windows = {"[main"}; });
  ASSERT_FALSE(bad_window);
  EXPECT_TRUE(bad_window.error().starts_with("invalid glob pattern")) << bad_window.error();

  // A set that names itself ends with an error instead of recursing without end.
  constexpr std::string_view loop_default[] = {"loop:default"};
  const ManifestSource loop[] = {{"loop", {}, loop_default, {}}};
  Capability cap;
  cap.permissions = {{"loop:default", {}}};
  auto looped = resolve_capability(cap, build_manifest_table(loop));
  ASSERT_FALSE(looped);
  // Resolution limits how deeply sets may nest, so a set that names itself fails with this
  // message.
  EXPECT_EQ(looped.error(), "permission set `loop:default` nests too deeply");
}

}  // namespace
}  // namespace vx::config
