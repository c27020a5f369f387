// The shell's native-command access policy: which framework commands pages may
// call, from where and in which window, resolved from the permission catalogue.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <orrery/access.hpp>
#include <orrery/error.hpp>

namespace vorpel {

// The label of the shell's one window. Commands are granted in it only.
inline constexpr std::string_view main_window_label = "main";

// A permission group handed out to pages: the group, the contexts it applies
// in (local content first when `local` is set, then each remote origin
// pattern in order) and the window and web-view labels it is limited to.
struct GroupGrant {
    std::string module;
    std::string group;
    bool local = true;
    std::vector<std::string> remote_patterns;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// Expands `grant.group` of `grant.module` recursively and gives every command
// its entries allow or deny one grant per context, in context order, under the
// identifier "plugin:" + module (without a leading "core:") + "|" + command.
// Every grant compiles its own patterns. A member that names no entry or
// group, a group that includes itself, or a pattern that does not compile is
// an error.
std::expected<orrery::AccessPolicy, orrery::Error> resolve_access_policy(
    const orrery::PermissionCatalogue& catalogue, const GroupGrant& grant);

// The remote origins the shell grants: the production host and its "www." and
// "api." hosts, over https on the default port, any page.
std::vector<std::string> remote_origin_patterns(std::string_view production_host);

struct AccessSetup {
    orrery::PermissionCatalogue catalogue;
    orrery::AccessPolicy policy;
};

// The catalogue, and the policy that grants the default group of "core" in the
// window "main" to local content and to the three remote origins of
// `production_host`.
std::expected<AccessSetup, orrery::Error> build_access_policy(std::string_view production_host);
// The same for the production host of the build settings.
std::expected<AccessSetup, orrery::Error> build_access_policy();

}  // namespace vorpel
