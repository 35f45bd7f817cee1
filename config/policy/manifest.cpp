/*
 * Builds the table of permission manifests from fixed lists. Each source pairs a manifest key with
 * its commands, the members of its default set and extra alias names. build_manifest_table turns
 * every command and alias into an "allow-" and a "deny-" permission and stores the member list as
 * the set "default". The grant resolver walks this table, so every member a default list names
 * must be either a generated permission or a qualified reference to another manifest's set.
 */
#include "config/policy/manifest.hpp"

namespace vx::config {
namespace {

// ---- The manifests as the build states them -----------------------------------------------

constexpr std::string_view core_default[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default",
};

// Command names use underscores, and their permissions use hyphens: "framework_version" gives
// "allow-framework-version", which resolves to the key "plugin:app|framework_version".
constexpr std::string_view core_app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "framework_version", "identifier", "name", "register_listener", "remove_data_store",
    "remove_listener", "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
    "version",
};

// Members are bare identifiers, resolved in this same manifest. A name that add_pair does not
// generate makes resolution fail with "unknown permission".
constexpr std::string_view core_app_default[] = {
    "allow-version", "allow-name", "allow-framework-version", "allow-identifier",
    "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
    "allow-supports-multiple-windows",
};

// "emit_to" yields "allow-emit-to" and "deny-emit-to", the hyphenated form the default list below
// uses.
constexpr std::string_view core_event_commands[] = {
    "emit", "emit_to", "listen", "unlisten",
};

constexpr std::string_view core_event_default[] = {
    "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to",
};

// Under "core:image" these resolve to keys such as "plugin:image|from_bytes", with the "core:"
// prefix dropped.
constexpr std::string_view core_image_commands[] = {
    "from_bytes", "from_path", "new", "rgba", "size",
};

constexpr std::string_view core_image_default[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size",
};

// Every command here gets a permission pair, whether or not the default list below names it.
constexpr std::string_view core_menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text",
};

constexpr std::string_view core_menu_default[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
    "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
    "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
    "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp", "allow-is-checked",
    "allow-set-checked", "allow-set-icon",
};

// "resolve_directory" yields "allow-resolve-directory", the first member of the default list
// below.
constexpr std::string_view core_path_commands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory",
};

constexpr std::string_view core_path_default[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
    "allow-extname", "allow-basename", "allow-is-absolute",
};

// A single command gives exactly the permissions "allow-close" and "deny-close".
constexpr std::string_view core_resources_commands[] = {
    "close",
};

constexpr std::string_view core_resources_default[] = {
    "allow-close",
};

// "set_icon_with_as_template" becomes "allow-set-icon-with-as-template"; only "_" is rewritten, so
// the name otherwise stays whole.
constexpr std::string_view core_tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible",
};

constexpr std::string_view core_tray_default[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

// Through "core:default" only the permissions in core_webview_default are reached; the other
// commands' permissions exist for a capability that names them directly.
constexpr std::string_view core_webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
    "webview_show", "webview_size",
};

constexpr std::string_view core_webview_default[] = {
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// Keys take the form "plugin:window|{command}", so "title" resolves to "plugin:window|title".
constexpr std::string_view core_window_commands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
    "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
    "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
    "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
    "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme",
    "title", "toggle_maximize", "unmaximize", "unminimize",
};

constexpr std::string_view core_window_default[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
    "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
    "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
    "allow-internal-toggle-maximize",
};

// "message" also backs the "ask" and "confirm" aliases below.
constexpr std::string_view dialog_commands[] = {
    "message", "open", "save",
};

constexpr std::string_view dialog_default[] = {
    "allow-message", "allow-save", "allow-open",
};

constexpr std::string_view shell_commands[] = {
    "execute", "kill", "open", "spawn", "stdin_write",
};

// "allow-execute" is absent from this default; the default capability reaches it by its own
// reference under scope 1.
constexpr std::string_view shell_default[] = {
    "allow-open",
};

// "download_and_install" yields "allow-download-and-install".
constexpr std::string_view updater_commands[] = {
    "check", "download", "download_and_install", "install",
};

constexpr std::string_view updater_default[] = {
    "allow-check", "allow-download", "allow-install", "allow-download-and-install",
};

// The dialog plug-in's question forms are permissions of their own over its one message box.
constexpr ManifestAlias dialog_aliases[] = {{"ask", "message"}, {"confirm", "message"}};

// The "core" entry has no commands: its default set only names the other core manifests' default
// sets, so "core:default" expands through qualified references into each of them. Empty braces
// leave a source without aliases.
constexpr ManifestSource sources[] = {
    {"core", {}, core_default, {}},
    {"core:app", core_app_commands, core_app_default, {}},
    {"core:event", core_event_commands, core_event_default, {}},
    {"core:image", core_image_commands, core_image_default, {}},
    {"core:menu", core_menu_commands, core_menu_default, {}},
    {"core:path", core_path_commands, core_path_default, {}},
    {"core:resources", core_resources_commands, core_resources_default, {}},
    {"core:tray", core_tray_commands, core_tray_default, {}},
    {"core:webview", core_webview_commands, core_webview_default, {}},
    {"core:window", core_window_commands, core_window_default, {}},
    {"dialog", dialog_commands, dialog_default, dialog_aliases},
    {"shell", shell_commands, shell_default, {}},
    {"updater", updater_commands, updater_default, {}},
};

// Exactly one command goes into either the allow list or the deny list.
Permission permission(std::string identifier, std::string_view command, bool allow) {
  Permission p;
  p.identifier = std::move(identifier);
  (allow ? p.commands_allow : p.commands_deny).emplace_back(command);
  return p;
}

void add_pair(PermissionManifest& m, std::string_view name, std::string_view command) {
  const std::string suffix = permission_suffix(name);
  // emplace keeps the first entry under a name, so an alias whose suffix equals an earlier
  // command's suffix keeps the command's permission. For "ask", "allow-ask" covers the command
  // "message", whose key is "plugin:dialog|message".
  m.permissions.emplace("allow-" + suffix, permission("allow-" + suffix, command, true));
  m.permissions.emplace("deny-" + suffix, permission("deny-" + suffix, command, false));
}

}  // namespace

std::span<const ManifestSource> manifest_sources() { return sources; }

// Only "_" changes: "set_as_app_menu" becomes "set-as-app-menu".
std::string permission_suffix(std::string_view command) {
  std::string s(command);
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

ManifestTable build_manifest_table() { return build_manifest_table(manifest_sources()); }

ManifestTable build_manifest_table(std::span<const ManifestSource> list) {
  ManifestTable table;
  for (const ManifestSource& src : list) {
    PermissionManifest m;
    PermissionSet set;
    set.identifier = "default";
    set.members.assign(src.default_set.begin(), src.default_set.end());
    // Every manifest, even "core" without commands, gets a set named "default".
    m.default_set = std::move(set);
    for (std::string_view command : src.commands) add_pair(m, command, command);
    for (const ManifestAlias& alias : src.aliases) add_pair(m, alias.name, alias.command);
    // A later source with a key already used replaces the earlier manifest as a whole.
    table.insert_or_assign(std::string(src.key), std::move(m));
  }
  return table;
}

}  // namespace vx::config
