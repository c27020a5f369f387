/*
 * Turns the grant of one permission group into tables of allowed and denied commands. The group is
 * first expanded, depth first, into a flat list of entries without repeats; the commands of those
 * entries then become identifiers, and each identifier receives one grant per context. The entries
 * borrow from the catalogue, which must stay alive and unchanged during the expansion and the pass
 * over its result. The first error ends the work and is returned in place of a partly filled
 * policy.
 */
#include "config/access_policy.hpp"

#include <set>
#include <utility>

#include <vorpel/build_settings.hpp>

#include "config/permission_catalogue.hpp"

namespace vorpel {

namespace {

using Unexpected = std::unexpected<orrery::Error>;

// The id "default" means the manifest's own default group when it has one; otherwise it is looked
// up among the named groups like any other id. The pointer refers into the manifest, and null
// means there is no such group.
const orrery::PermissionGroup* find_group(const orrery::ModuleManifest& manifest,
                                          std::string_view id) {
    if (id == "default" && manifest.default_group) {
        return &*manifest.default_group;
    }
    const auto named = manifest.named_groups.find(id);
    return named != manifest.named_groups.end() ? &named->second : nullptr;
}

// Both fields borrow from the catalogue: the module's name is the catalogue's own key and the
// entry is the stored one, not a copy.
struct ResolvedEntry {
    std::string_view module;
    const orrery::PermissionEntry* entry;
};

// Depth-first expansion of one group into its permission entries, in member
// order. A group reached a second time (two groups sharing a member group)
// adds nothing new; a group reached again while it is being expanded is a
// cycle.
class GroupExpander {
  public:
    explicit GroupExpander(const orrery::PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

    std::expected<void, orrery::Error> expand(std::string_view module, std::string_view group_id) {
        const std::string key = std::string(module) + ":" + std::string(group_id);
        // The groups being expanded are tested before the finished ones. If "m:a" lists "m:b" and
        // "m:b" lists "m:a", both keys are active when "m:a" comes up again, and the recursion
        // stops here instead of running on.
        if (active_.contains(key)) {
            return Unexpected("permission group \"" + key + "\" includes itself");
        }
        if (done_.contains(key)) {
            return {};
        }
        const auto manifest = catalogue_.modules.find(module);
        if (manifest == catalogue_.modules.end()) {
            return Unexpected("permission group \"" + key + "\" names an unknown module");
        }
        const orrery::PermissionGroup* group = find_group(manifest->second, group_id);
        if (group == nullptr) {
            return Unexpected("module \"" + std::string(module) + "\" has no permission group \"" +
                              std::string(group_id) + "\"");
        }
        active_.insert(key);
        for (const std::string& member : group->members) {
            // Passes the catalogue's key rather than the parameter, because the entries keep this
            // view and the caller's string may not live as long as they do. On an error the open
            // groups stay marked active, so an expander that has failed must not be used again.
            if (auto added = add_member(manifest->first, manifest->second, member); !added) {
                return added;
            }
        }
        active_.erase(key);
        done_.insert(key);
        return {};
    }

    const std::vector<ResolvedEntry>& entries() const { return entries_; }

  private:
    // A member "module:id" names a group (or an entry) of another module; a
    // plain member names an entry (or a named group) of the group's own module.
    std::expected<void, orrery::Error> add_member(std::string_view module,
                                                  const orrery::ModuleManifest& manifest,
                                                  std::string_view member) {
        // Splits at the last colon since module names can contain one themselves:
        // "core:window:default" gives the module "core:window" and the id "default".
        if (const size_t colon = member.rfind(':'); colon != std::string_view::npos) {
            const std::string_view other = member.substr(0, colon);
            const std::string_view id = member.substr(colon + 1);
            const auto other_manifest = catalogue_.modules.find(other);
            if (other_manifest == catalogue_.modules.end()) {
                return Unexpected("permission \"" + std::string(member) +
                                  "\" names an unknown module");
            }
            // For a qualified member a group wins over an entry of the same id; for a plain
            // member, below, the entry wins.
            if (find_group(other_manifest->second, id) != nullptr) {
                return expand(other_manifest->first, id);
            }
            return add_entry(other_manifest->first, other_manifest->second, id, member);
        }
        if (manifest.permissions.contains(member)) {
            return add_entry(module, manifest, member, member);
        }
        if (find_group(manifest, member) != nullptr) {
            return expand(module, member);
        }
        return Unexpected("module \"" + std::string(module) + "\" has no permission \"" +
                          std::string(member) + "\"");
    }

    // The member text as written in the group serves only the error message; the lookup uses the
    // id.
    std::expected<void, orrery::Error> add_entry(std::string_view module,
                                                 const orrery::ModuleManifest& manifest,
                                                 std::string_view id, std::string_view member) {
        const auto entry = manifest.permissions.find(id);
        if (entry == manifest.permissions.end()) {
            return Unexpected("permission \"" + std::string(member) + "\" does not exist");
        }
        // An entry can be reached through several groups, or both directly and through a group.
        // The first time fixes its place in the list, and later ones succeed without adding
        // anything.
        if (seen_entries_.insert(std::string(module) + ":" + std::string(id)).second) {
            entries_.push_back({module, &entry->second});
        }
        return {};
    }

    // Held by reference, so the catalogue must outlive the expander and the entries it hands out.
    const orrery::PermissionCatalogue& catalogue_;
    std::set<std::string, std::less<>> active_;
    std::set<std::string, std::less<>> done_;
    std::set<std::string, std::less<>> seen_entries_;
    std::vector<ResolvedEntry> entries_;
};

// Module "core:window" with command "close" becomes "plugin:window|close". A module named just
// "core" has no colon, does not match the prefix and keeps its name.
std::string command_identifier(std::string_view module, std::string_view command) {
    constexpr std::string_view core_prefix = "core:";
    if (module.starts_with(core_prefix)) {
        module.remove_prefix(core_prefix.size());
    }
    std::string identifier = "plugin:";
    identifier += module;
    identifier += '|';
    identifier += command;
    return identifier;
}

std::vector<orrery::LabelPattern> label_patterns(const std::vector<std::string>& labels) {
    std::vector<orrery::LabelPattern> patterns;
    patterns.reserve(labels.size());
    for (const std::string& label : labels) {
        patterns.emplace_back(label);
    }
    return patterns;
}

// One grant per context, in context order, each with its own compiled
// patterns, appended to the identifier's list.
std::expected<void, orrery::Error> append_grants(std::vector<orrery::CommandGrant>& grants,
                                                 const GroupGrant& grant) {
    // Builds the label patterns afresh on every call, so no two contexts share them.
    const auto make = [&grant](orrery::GrantContext context) {
        return orrery::CommandGrant{std::move(context), label_patterns(grant.windows),
                                    label_patterns(grant.webviews), std::nullopt};
    };
    if (grant.local) {
        grants.push_back(make(orrery::GrantContext::local()));
    }
    for (const std::string& source : grant.remote_patterns) {
        // Grants for earlier contexts are already in the list when a pattern fails to compile; the
        // caller then drops the whole policy, so they are not seen.
        auto pattern = orrery::OriginPattern::compile(source);
        if (!pattern) {
            return Unexpected(pattern.error().message);
        }
        grants.push_back(make(orrery::GrantContext::remote(std::move(*pattern))));
    }
    return {};
}

}  // namespace

std::expected<orrery::AccessPolicy, orrery::Error> resolve_access_policy(
    const orrery::PermissionCatalogue& catalogue, const GroupGrant& grant) {
    GroupExpander expander(catalogue);
    if (auto expanded = expander.expand(grant.module, grant.group); !expanded) {
        return Unexpected(expanded.error());
    }

    orrery::AccessPolicy policy;
    // A command reached through two entries is granted once.
    std::set<std::string, std::less<>> allowed_done;
    // Kept apart from the allowed set so that a command which one entry allows and another denies
    // lands in both tables; neither list cancels the other here.
    std::set<std::string, std::less<>> denied_done;
    const auto add = [&grant](auto& table, auto& done,
                              std::string identifier) -> std::expected<void, orrery::Error> {
        // The set stores a copy of the identifier, which leaves the original free to be moved into
        // the table below. A repeat returns early, as appending again would double the grants for
        // every context.
        if (!done.insert(identifier).second) {
            return {};
        }
        return append_grants(table[std::move(identifier)], grant);
    };
    // Grants are produced in the order the entries were first reached, and within an entry the
    // allowed commands come before the denied ones.
    for (const auto& [module, entry] : expander.entries()) {
        for (const std::string& command : entry->allowed_commands) {
            if (auto added =
                    add(policy.allowed_commands, allowed_done, command_identifier(module, command));
                !added) {
                return Unexpected(added.error());
            }
        }
        for (const std::string& command : entry->denied_commands) {
            if (auto added =
                    add(policy.denied_commands, denied_done, command_identifier(module, command));
                !added) {
                return Unexpected(added.error());
            }
        }
    }
    return policy;
}

// The host is inserted as given, without a check. The context construction parses its address from
// the same host before asking for the policy; a direct caller gets no such check.
std::vector<std::string> remote_origin_patterns(std::string_view production_host) {
    const std::string host(production_host);
    return {"https://" + host + "/*", "https://www." + host + "/*", "https://api." + host + "/*"};
}

// The catalogue is built first because the policy is resolved against it. With local content and
// three remote patterns, every identifier gets four grants, each limited to the window label
// "main" and carrying an empty list of web-view labels.
std::expected<AccessSetup, orrery::Error> build_access_policy(std::string_view production_host) {
    AccessSetup setup{build_permission_catalogue(), {}};
    const GroupGrant grant{
        .module = "core",
        .group = "default",
        .local = true,
        .remote_patterns = remote_origin_patterns(production_host),
        .windows = {std::string(main_window_label)},
        .webviews = {},
    };
    auto policy = resolve_access_policy(setup.catalogue, grant);
    if (!policy) {
        return Unexpected("the access policy cannot be built: " + policy.error().message);
    }
    setup.policy = std::move(*policy);
    return setup;
}

std::expected<AccessSetup, orrery::Error> build_access_policy() {
    return build_access_policy(build::production_host);
}

}  // namespace vorpel
