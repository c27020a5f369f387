// The permission catalogue: eleven modules, 164 commands, 328 entries, and the
// default groups the policy is resolved from.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/permission_catalogue.hpp"

namespace {

using Strings = std::vector<std::string>;

// Returns a reference into the catalogue passed in, so that catalogue has to outlive the result.
// Each test keeps its catalogue in a named local for this reason; passing a temporary would leave
// the reference dangling.
const orrery::ModuleManifest& module(const orrery::PermissionCatalogue& catalogue,
                                     const std::string& name) {
    return catalogue.modules.at(name);
}

// The commands a module declares (through its allow and deny entries).
std::set<std::string> commands_of(const orrery::ModuleManifest& manifest) {
    // Being a set, this counts a command once even though both its allow and its deny entry name
    // it. It is also sorted, which the set_difference call in the last test depends on.
    std::set<std::string> commands;
    for (const auto& [id, entry] : manifest.permissions) {
        commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
        commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
    }
    return commands;
}

// The commands allowed by the entries a module's default group lists.
std::set<std::string> default_commands_of(const orrery::ModuleManifest& manifest) {
    std::set<std::string> commands;
    // The group is dereferenced unchecked, so the manifest must have a default group. Its members
    // must also be identifiers of the manifest's own entries, because each is looked up there. The
    // "core" module doesn't fit: its members look like "core:path:default" and it has no entries,
    // so it can't be passed here.
    for (const std::string& member : manifest.default_group->members) {
        const auto& entry = manifest.permissions.at(member);
        // Only allowed commands are gathered. A "deny-" member would add nothing and go unnoticed
        // here, which is why the last test checks the prefix of every member separately.
        commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    }
    return commands;
}

TEST(PermissionCatalogue, ModulesCommandsAndEntries) {
    const orrery::PermissionCatalogue catalogue = vorpel::build_permission_catalogue();
    Strings names;
    for (const auto& [name, manifest] : catalogue.modules) {
        names.push_back(name);
    }
    // Compares order as well as content: the modules must iterate in ascending name order, with
    // "core" ahead of the names it is a prefix of.
    EXPECT_EQ(names,
              (Strings{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                       "core:resources", "core:tray", "core:webview", "core:window", "log"}));

    // Number of distinct commands per module. The counts add up to 164, so adding or removing a
    // command means changing its module's count here and both totals below.
    const std::pair<std::string, size_t> counts[] = {
        {"core", 0},           {"core:app", 15},  {"core:event", 4},
        {"core:image", 5},     {"core:menu", 22}, {"core:path", 8},
        {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 18},
        {"core:window", 78},   {"log", 1},
    };
    size_t commands = 0;
    size_t entries = 0;
    for (const auto& [name, count] : counts) {
        SCOPED_TRACE(name);
        const orrery::ModuleManifest& manifest = module(catalogue, name);
        EXPECT_EQ(commands_of(manifest).size(), count);
        // One allow and one deny entry per command, so "core:menu" with 22 commands needs 44
        // entries. This also catches a stray entry that names no command, which the per-command
        // loop in the next test would never visit.
        EXPECT_EQ(manifest.permissions.size(), 2 * count);
        commands += commands_of(manifest).size();
        entries += manifest.permissions.size();
    }
    EXPECT_EQ(commands, 164u);
    EXPECT_EQ(entries, 328u);
}

// Every command C has "allow-" + C′ allowing [C] and "deny-" + C′ denying [C],
// with C′ = C with "_" written as "-"; nothing else of an entry is filled.
TEST(PermissionCatalogue, EveryCommandHasItsAllowAndDenyEntry) {
    const orrery::PermissionCatalogue catalogue = vorpel::build_permission_catalogue();
    for (const auto& [name, manifest] : catalogue.modules) {
        // "core" has no commands, so this loop does nothing for it, but the group checks after the
        // loop still apply to it.
        for (const std::string& command : commands_of(manifest)) {
            SCOPED_TRACE(name + " " + command);
            std::string dashed = command;
            // Only the identifier is dashed; the command inside the entry keeps its underscores.
            // For example, "set_as_app_menu" is looked up as "allow-set-as-app-menu" but must be
            // listed as "set_as_app_menu".
            std::ranges::replace(dashed, '_', '-');
            const auto& allow = manifest.permissions.at("allow-" + dashed);
            EXPECT_EQ(allow.identifier, "allow-" + dashed);
            // Compares whole lists, so a second command or a repeat of the same one fails too.
            EXPECT_EQ(allow.allowed_commands, Strings{command});
            EXPECT_TRUE(allow.denied_commands.empty());
            const auto& deny = manifest.permissions.at("deny-" + dashed);
            EXPECT_EQ(deny.identifier, "deny-" + dashed);
            EXPECT_EQ(deny.denied_commands, Strings{command});
            EXPECT_TRUE(deny.allowed_commands.empty());
            // Iterates over pointers, so the two entries are checked in place and not copied.
            for (const auto* entry : {&allow, &deny}) {
                EXPECT_FALSE(entry->version);
                EXPECT_FALSE(entry->description);
                EXPECT_FALSE(entry->scope_allow);
                EXPECT_FALSE(entry->scope_deny);
                EXPECT_FALSE(entry->platforms);
            }
        }
        EXPECT_TRUE(manifest.named_groups.empty());
        EXPECT_FALSE(manifest.global_scope_schema);
        // ASSERT rather than EXPECT, because the next lines dereference the group. A failure ends
        // the whole test, leaving later modules unchecked, and the streamed name tells which
        // module stopped it.
        ASSERT_TRUE(manifest.default_group) << name;
        EXPECT_EQ(manifest.default_group->identifier, "default");
        EXPECT_EQ(manifest.default_group->description, "");
    }
}

// Spells out identifiers and commands literally, so these checks don't depend on the
// underscore-to-dash replacement that the previous test performs itself.
TEST(PermissionCatalogue, SpotEntries) {
    const orrery::PermissionCatalogue catalogue = vorpel::build_permission_catalogue();
    const auto& menu = module(catalogue, "core:menu");
    EXPECT_EQ(menu.permissions.at("allow-set-as-app-menu").allowed_commands,
              Strings{"set_as_app_menu"});
    EXPECT_EQ(menu.permissions.at("deny-set-as-windows-menu-for-nsapp").denied_commands,
              Strings{"set_as_windows_menu_for_nsapp"});
    EXPECT_EQ(module(catalogue, "core:app").permissions.at("allow-orrery-version").allowed_commands,
              Strings{"orrery_version"});
    EXPECT_EQ(module(catalogue, "log").permissions.at("allow-log").allowed_commands,
              Strings{"log"});
    EXPECT_EQ(module(catalogue, "core:window")
                  .permissions.at("deny-start-resize-dragging")
                  .denied_commands,
              Strings{"start_resize_dragging"});
}

TEST(PermissionCatalogue, CoreGroupGathersTheNineDefaultGroups) {
    const orrery::PermissionCatalogue catalogue = vorpel::build_permission_catalogue();
    const auto& core = module(catalogue, "core");
    EXPECT_TRUE(core.permissions.empty());
    // The order of members matters here and is not alphabetical. Of the other ten modules, only
    // "log" is absent from the group.
    EXPECT_EQ(core.default_group->members,
              (Strings{"core:path:default", "core:event:default", "core:window:default",
                       "core:webview:default", "core:app:default", "core:image:default",
                       "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Each module's default group lists "allow-" entries only, and leaves out
// exactly the commands below.
TEST(PermissionCatalogue, DefaultGroupsLeaveOutTheseCommands) {
    // An empty set means the default group allows every command of that module. Otherwise the rest
    // is allowed: "core:app" has 15 commands and leaves out 7, so its default group covers 8.
    // "core" is not listed because its members are groups, not entries.
    const std::map<std::string, std::set<std::string>> left_out = {
        {"core:app",
         {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers",
          "remove_data_store", "set_app_theme", "set_dock_visibility"}},
        {"core:event", {}},
        {"core:image", {}},
        {"core:menu", {}},
        {"core:path", {}},
        {"core:resources", {}},
        {"core:tray", {}},
        {"core:webview",
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
          "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_show"}},
        {"core:window",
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
        {"log", {}},
    };
    const orrery::PermissionCatalogue catalogue = vorpel::build_permission_catalogue();
    for (const auto& [name, expected] : left_out) {
        SCOPED_TRACE(name);
        const auto& manifest = module(catalogue, name);
        for (const std::string& member : manifest.default_group->members) {
            EXPECT_TRUE(member.starts_with("allow-")) << member;
        }
        std::set<std::string> missing;
        // Both inputs must be sorted, which the sets guarantee. One direction is enough: the
        // default commands come from the same manifest's entries, so they can't include one that
        // commands_of lacks. Results arrive in ascending order, so the end of the set is a fitting
        // insertion hint.
        std::ranges::set_difference(commands_of(manifest), default_commands_of(manifest),
                                    std::inserter(missing, missing.end()));
        EXPECT_EQ(missing, expected);
    }
}

}  // namespace
