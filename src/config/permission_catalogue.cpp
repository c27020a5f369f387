/*
 * Builds, in memory, the table of permission entries and default groups for the command modules
 * listed here. The static module table is the only source of command names;
 * build_permission_catalogue walks it and lets add_entries turn each command into an allow entry
 * and a deny entry. Commands of the first list are then also named in their module's default
 * group, while those of the second list only get entries. The module "core" is built apart from
 * the table, because it holds references to other groups instead of commands.
 */
#include "config/permission_catalogue.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vorpel {

namespace {

// A module's commands, split into those its default group allows and the rest.
struct ModuleCommands {
    // Key of the module in the catalogue, with the prefix where there is one, such as
    // "core:window". For the core modules it has to match the text before ":default" in
    // core_default_members.
    std::string_view module;
    // Moving a command between this list and the next changes what the default group allows, but
    // not which entries exist. A command belongs in one of the two lists only.
    std::vector<std::string_view> in_default;
    // These commands still get both entries, so a policy can name them one by one. In
    // "core:window", for example, "close" has "allow-close" and "deny-close", yet the default
    // group does not mention it.
    std::vector<std::string_view> others;
};

// The table is built on the first call and shared by later ones. Its views point at string
// literals, so they stay valid for the whole run.
const std::vector<ModuleCommands>& module_commands() {
    static const std::vector<ModuleCommands> modules = {
        {"core:app",
         {"bundle_type", "identifier", "name", "orrery_version", "register_listener",
          "remove_listener", "supports_multiple_windows", "version"},
         {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
          "remove_data_store", "set_app_theme", "set_dock_visibility"}},
        {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"core:menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"},
         {}},
        {"core:path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"},
         {}},
        {"core:resources", {"close"}, {}},
        {"core:tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
         {}},
        {"core:webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_show"}},
        {"core:window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"},
         {"center",
          "close",
          "create",
          "destroy",
          "hide",
          "maximize",
          "minimize",
          "request_user_attention",
          "set_always_on_bottom",
          "set_always_on_top",
          "set_background_color",
          "set_badge_count",
          "set_badge_label",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_effects",
          "set_enabled",
          "set_focus",
          "set_focusable",
          "set_fullscreen",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_overlay_icon",
          "set_position",
          "set_progress_bar",
          "set_resizable",
          "set_shadow",
          "set_simple_fullscreen",
          "set_size",
          "set_size_constraints",
          "set_skip_taskbar",
          "set_theme",
          "set_title",
          "set_title_bar_style",
          "set_visible_on_all_workspaces",
          "show",
          "start_dragging",
          "start_resize_dragging",
          "toggle_maximize",
          "unmaximize",
          "unminimize"}},
        {"log", {"log"}, {}},
    };
    return modules;
}

// The order in which the core group lists the default groups of the core
// modules.
constexpr std::string_view core_default_members[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// The part of an entry identifier that names its command: "_" becomes "-".
std::string dashed(std::string_view command) {
    // Works on a copy because the caller still needs the command with its underscores:
    // "set_dock_visibility" gives "set-dock-visibility" here, while the entry goes on listing the
    // original spelling as the command.
    std::string text(command);
    for (char& c : text) {
        if (c == '_') {
            c = '-';
        }
    }
    return text;
}

// Adds the pair of entries for one command. For "emit_to" these are "allow-emit-to", which allows
// "emit_to", and "deny-emit-to", which denies it. Neither entry has any effect on the default
// group; the caller adds the allow identifier there itself.
void add_entries(orrery::ModuleManifest& manifest, std::string_view command) {
    const std::string suffix = dashed(command);
    orrery::PermissionEntry allow;
    allow.identifier = "allow-" + suffix;
    // The command keeps its underscores here; only the identifier is dashed.
    allow.allowed_commands = {std::string(command)};
    orrery::PermissionEntry deny;
    deny.identifier = "deny-" + suffix;
    deny.denied_commands = {std::string(command)};
    // Each entry is stored under its own identifier, so the key and the identifier field agree.
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
}

}  // namespace

orrery::PermissionCatalogue build_permission_catalogue() {
    orrery::PermissionCatalogue catalogue;

    orrery::ModuleManifest core;
    // The group starts without members and is set before the loop, which reaches into it through
    // the optional.
    core.default_group = orrery::PermissionGroup{"default", "", {}};
    for (std::string_view member : core_default_members) {
        // A member here has the form module name, then ":default", so it refers to another
        // module's group. The members of the other groups below are plain entry identifiers of
        // their own module.
        core.default_group->members.emplace_back(member);
    }
    catalogue.modules.emplace("core", std::move(core));

    // The module "log" is in this table but not among the core members, so the core group does not
    // bring in its default group.
    for (const ModuleCommands& commands : module_commands()) {
        orrery::ModuleManifest manifest;
        // The group is created even when a module has nothing in its second list, so each module
        // from the table has a default group.
        manifest.default_group = orrery::PermissionGroup{"default", "", {}};
        for (std::string_view command : commands.in_default) {
            add_entries(manifest, command);
            // This text must be spelled exactly as add_entries spells the allow identifier, since
            // the group refers to the entry by name. Both go through dashed for that reason.
            manifest.default_group->members.push_back("allow-" + dashed(command));
        }
        for (std::string_view command : commands.others) {
            add_entries(manifest, command);
        }
        // The manifest is moved into the catalogue, so it has to be complete by this point.
        catalogue.modules.emplace(std::string(commands.module), std::move(manifest));
    }
    return catalogue;
}

}  // namespace vorpel
