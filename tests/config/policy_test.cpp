// The resolved access policy: 92 command identifiers, four grants each, and
// the resolution of permission groups it comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vorpel/build_settings.hpp>

#include "config/access_policy.hpp"

namespace {

using Strings = std::vector<std::string>;

// The granted commands by module, written out independently of the catalogue.
const std::map<std::string, Strings>& granted_commands() {
    // A local static is built on the first call and lives until the program ends, so the returned
    // reference stays valid. The list is kept by hand on purpose: a command added to or removed
    // from the policy must be changed here too, or the comparison of identifiers fails.
    static const std::map<std::string, Strings> commands = {
        {"app",
         {"bundle_type", "identifier", "name", "orrery_version", "register_listener",
          "remove_listener", "supports_multiple_windows", "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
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
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    return commands;
}

// Returns only the policy and drops the catalogue built with it. On an error the test is marked as
// failed and an empty policy comes back; loops over its commands then do nothing, but the recorded
// failure still stands.
orrery::AccessPolicy policy_for(std::string_view host) {
    auto setup = vorpel::build_access_policy(host);
    if (!setup) {
        ADD_FAILURE() << setup.error().message;
        return {};
    }
    // setup is not const so that the policy can be moved out of it instead of copied.
    return std::move(setup->policy);
}

// Turns compiled label patterns back into their source texts, in the same order, so that a grant's
// windows can be compared with plain strings.
Strings labels(const std::vector<orrery::LabelPattern>& patterns) {
    Strings texts;
    for (const auto& p : patterns) {
        texts.push_back(p.text());
    }
    return texts;
}

// Builds the full identifiers from the handwritten list and compares them with the keys of the
// policy table, then counts the commands of each module from the keys alone.
TEST(AccessPolicy, NinetyTwoIdentifiersInByteOrder) {
    const orrery::AccessPolicy policy = policy_for("vorpeldovuva.com");
    Strings expected;
    for (const auto& [module, commands] : granted_commands()) {
        for (const std::string& command : commands) {
            expected.push_back("plugin:" + module + "|" + command);
        }
    }
    // Sorting the finished identifiers makes the expectation independent of how the lists above
    // are typed. The actual keys are not sorted, so the equality also proves that the table
    // iterates in byte order.
    std::ranges::sort(expected);
    // Checks the handwritten list itself: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28 = 92.
    ASSERT_EQ(expected.size(), 92u);

    Strings actual;
    std::map<std::string, size_t> per_module;
    for (const auto& [identifier, grants] : policy.allowed_commands) {
        actual.push_back(identifier);
        // Cuts the module out of the identifier; 7 is the length of "plugin:". In
        // "plugin:tray|new" the bar is at 11, so 11 - 7 = 4 characters from offset 7 give "tray".
        per_module[identifier.substr(7, identifier.find('|') - 7)]++;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(per_module, (std::map<std::string, size_t>{{"app", 8},
                                                         {"event", 4},
                                                         {"image", 5},
                                                         {"menu", 22},
                                                         {"path", 8},
                                                         {"resources", 1},
                                                         {"tray", 12},
                                                         {"webview", 4},
                                                         {"window", 28}}));
    // The policy works by allowing alone: nothing is denied and no command carries a scope, so a
    // command that is missing from the allowed table has no other entry here.
    EXPECT_TRUE(policy.denied_commands.empty());
    EXPECT_TRUE(policy.command_scopes.empty());
    EXPECT_TRUE(policy.global_scopes.empty());
    EXPECT_FALSE(policy.app_commands_under_policy);
}

// Checks commands that must not be granted, and also wrong spellings of a granted one: the title
// command is known as "plugin:window|title", so neither "core:window" nor "core" may appear as its
// module.
TEST(AccessPolicy, LeavesOutCatalogueOnlyCommands) {
    const orrery::AccessPolicy policy = policy_for("vorpeldovuva.com");
    for (const char* identifier :
         {"plugin:log|log", "plugin:window|close", "plugin:window|set_title",
          "plugin:webview|print", "plugin:app|app_hide", "plugin:core:window|title",
          "plugin:core|title"}) {
        EXPECT_FALSE(policy.allowed_commands.contains(identifier)) << identifier;
    }
}

// Every identifier: Local, then the apex, "www." and "api." hosts; window
// pattern "main" only; no web-view pattern; no scope.
TEST(AccessPolicy, FourGrantsInOrder) {
    const orrery::AccessPolicy policy = policy_for("vorpeldovuva.com");
    const Strings sources = {"https://vorpeldovuva.com/*", "https://www.vorpeldovuva.com/*",
                             "https://api.vorpeldovuva.com/*"};
    const Strings hosts = {"vorpeldovuva.com", "www.vorpeldovuva.com", "api.vorpeldovuva.com"};
    for (const auto& [identifier, grants] : policy.allowed_commands) {
        SCOPED_TRACE(identifier);
        // Fatal, because the checks below index grants 0 to 3.
        ASSERT_EQ(grants.size(), 4u);
        EXPECT_TRUE(grants[0].context.is_local());
        // Starts at 1 because grant 0 is local and has no remote pattern. The expected lists hold
        // only the remote hosts, hence i - 1: grant 3 is compared with the "api." entry at index
        // 2.
        for (size_t i = 1; i < 4; ++i) {
            const orrery::OriginPattern* pattern = grants[i].context.remote_pattern();
            ASSERT_NE(pattern, nullptr);
            EXPECT_EQ(pattern->source(), sources[i - 1]);
            // Compiled with the defaults for an origin: any path, query and
            // fragment, and only the default port.
            EXPECT_EQ(pattern->pattern().protocol(), "https");
            EXPECT_EQ(pattern->pattern().hostname(), hosts[i - 1]);
            EXPECT_EQ(pattern->pattern().port(), "");
            EXPECT_EQ(pattern->pattern().pathname(), "/*");
            EXPECT_EQ(pattern->pattern().search(), "*");
            EXPECT_EQ(pattern->pattern().hash(), "*");
        }
        // Includes the local grant, so local content too may use a command only from the window
        // "main".
        for (const orrery::CommandGrant& grant : grants) {
            EXPECT_EQ(labels(grant.windows), Strings{"main"});
            EXPECT_TRUE(grant.webviews.empty());
            EXPECT_FALSE(grant.scope_key);
        }
    }
}

// Every grant holds its own compiled patterns: 276 URL patterns and 368 label
// patterns, none shared between identifiers.
TEST(AccessPolicy, EveryGrantCompilesItsOwnPatterns) {
    const orrery::AccessPolicy policy = policy_for("vorpeldovuva.com");
    // Holds addresses, not texts. Patterns with equal text at different addresses count
    // separately, while one shared between grants would count once and make the total too small.
    std::set<const orrery::UrlPattern*> url_patterns;
    size_t label_patterns = 0;
    for (const auto& [identifier, grants] : policy.allowed_commands) {
        for (const orrery::CommandGrant& grant : grants) {
            // The local grant gives a null pointer and is skipped, which leaves 3 of 4 grants: 92
            // * 3 = 276.
            if (const auto* pattern = grant.context.remote_pattern()) {
                url_patterns.insert(&pattern->pattern());
            }
            // Each grant has one window label and no web-view label, so the sum is 92 * 4 * 1 =
            // 368.
            label_patterns += grant.windows.size() + grant.webviews.size();
        }
    }
    EXPECT_EQ(url_patterns.size(), 276u);
    EXPECT_EQ(label_patterns, 368u);
}

// Calls build_access_policy without a host, so the one from the build settings must be used. Grant
// 1 is the first remote grant, the bare host without a prefix.
TEST(AccessPolicy, BuildSettingsHostByDefault) {
    auto setup = vorpel::build_access_policy();
    ASSERT_TRUE(setup) << setup.error().message;
    const auto& grants = setup->policy.allowed_commands.at("plugin:window|title");
    EXPECT_EQ(grants.at(1).context.remote_pattern()->source(),
              "https://" + std::string(vorpel::build::production_host) + "/*");
    // The catalogue is returned next to the policy and keeps its 11 modules, including those that
    // grant no command.
    EXPECT_EQ(setup->catalogue.modules.size(), 11u);
}

// The space makes the host invalid in a URL pattern. The error must quote the whole pattern, not
// just the host, so that the reader can see which text failed to compile.
TEST(AccessPolicy, HostThatCannotFormAPatternFails) {
    const auto setup = vorpel::build_access_policy("exa mple.com");
    ASSERT_FALSE(setup);
    EXPECT_NE(setup.error().message.find("https://exa mple.com/*"), std::string::npos)
        << setup.error().message;
}

// --- Resolution on small catalogues ------------------------------------------

orrery::PermissionEntry allow(std::string id, std::string command) {
    // An entry that allows one command and denies none; identifier and command are separate texts,
    // so "allow-x" is only a name and the command is "x".
    orrery::PermissionEntry entry;
    entry.identifier = std::move(id);
    entry.allowed_commands = {std::move(command)};
    return entry;
}

// Makes a module from its entries and the members of its default group. A member is either an
// entry of the same module, such as "allow-x", or is qualified by another module, such as
// "core:a:default" for a group and "core:a:allow-x" for an entry.
orrery::ModuleManifest manifest(std::vector<orrery::PermissionEntry> entries, Strings members) {
    orrery::ModuleManifest m;
    for (auto& entry : entries) {
        // The key is copied first so that it does not depend on entry, which is moved from in the
        // next statement.
        const std::string id = entry.identifier;
        m.permissions.emplace(id, std::move(entry));
    }
    m.default_group = orrery::PermissionGroup{"default", "", std::move(members)};
    return m;
}

// Grants the default group of a module to the window "main" with no remote patterns, so each
// command reached gets just one grant, the local one. Tests that need remote origins add them to
// the result.
vorpel::GroupGrant local_grant(std::string module) {
    vorpel::GroupGrant grant;
    grant.module = std::move(module);
    grant.group = "default";
    grant.windows = {"main"};
    return grant;
}

// The entry allow-x is reached four ways: twice through core:a:default in top, and twice through
// core:b, by group and by name. It must still give only two grants, one local and one for the
// remote pattern, not eight. Including a group repeatedly is therefore allowed, as long as it does
// not lead back to itself.
TEST(ResolveAccessPolicy, SharedGroupsAndEntriesAreGrantedOnce) {
    orrery::PermissionCatalogue catalogue;
    catalogue.modules.emplace("core:a", manifest({allow("allow-x", "x")}, {"allow-x"}));
    catalogue.modules.emplace("core:b", manifest({allow("allow-y", "y")},
                                                 {"allow-y", "core:a:default", "core:a:allow-x"}));
    catalogue.modules.emplace("top",
                              manifest({}, {"core:a:default", "core:b:default", "core:a:default"}));
    vorpel::GroupGrant grant = local_grant("top");
    grant.remote_patterns = {"https://one.test/*"};
    const auto policy = vorpel::resolve_access_policy(catalogue, grant);
    ASSERT_TRUE(policy) << policy.error().message;
    ASSERT_EQ(policy->allowed_commands.size(), 2u);
    // The "core:" prefix of the module name does not appear in the identifier: "core:a" with
    // command "x" becomes "plugin:a|x".
    for (const char* identifier : {"plugin:a|x", "plugin:b|y"}) {
        const auto& grants = policy->allowed_commands.at(identifier);
        ASSERT_EQ(grants.size(), 2u) << identifier;
        EXPECT_TRUE(grants[0].context.is_local());
        EXPECT_EQ(grants[1].context.remote_pattern()->source(), "https://one.test/*");
    }
}

// The same command is both allowed and denied. Resolution must record it in both tables and not
// let the denial remove the allowance, so whatever reads the policy has to look at both.
TEST(ResolveAccessPolicy, DenyEntriesFillTheDeniedTable) {
    orrery::PermissionEntry deny;
    deny.identifier = "deny-x";
    deny.denied_commands = {"x"};
    orrery::PermissionCatalogue catalogue;
    catalogue.modules.emplace("m", manifest({allow("allow-x", "x"), deny}, {"allow-x", "deny-x"}));
    const auto policy = vorpel::resolve_access_policy(catalogue, local_grant("m"));
    ASSERT_TRUE(policy) << policy.error().message;
    EXPECT_EQ(policy->allowed_commands.at("plugin:m|x").size(), 1u);
    EXPECT_EQ(policy->denied_commands.at("plugin:m|x").size(), 1u);
}

TEST(ResolveAccessPolicy, BrokenCataloguesAreErrors) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, orrery::ModuleManifest>> modules;
        std::string granted_module;
        std::string error;
    };
    // In the first row a:default includes b:default, which includes a:default again; this must end
    // in an error and not in endless recursion. The other rows name something the catalogue lacks,
    // and the message must contain that name. A missing granted module is named with its group, as
    // "b:default".
    const Case cases[] = {
        {"group includes itself",
         {{"a", manifest({}, {"b:default"})}, {"b", manifest({}, {"a:default"})}},
         "a",
         "includes itself"},
        {"unknown entry", {{"a", manifest({}, {"allow-nothing"})}}, "a", "allow-nothing"},
        {"unknown module", {{"a", manifest({}, {"zz:default"})}}, "a", "zz:default"},
        {"unknown granted module", {{"a", manifest({}, {})}}, "b", "b:default"},
        {"unknown entry of another module",
         {{"a", manifest({}, {"b:allow-z"})}, {"b", manifest({}, {})}},
         "a",
         "b:allow-z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orrery::PermissionCatalogue catalogue;
        for (const auto& [name, m] : c.modules) {
            // The rows are const, so the modules are copied into a fresh catalogue and no row can
            // see those of another.
            catalogue.modules.emplace(name, m);
        }
        const auto policy = vorpel::resolve_access_policy(catalogue, local_grant(c.granted_module));
        ASSERT_FALSE(policy);
        EXPECT_NE(policy.error().message.find(c.error), std::string::npos)
            << policy.error().message;
    }
}

}  // namespace
