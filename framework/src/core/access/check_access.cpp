#include <algorithm>
#include <string>

#include "orrery/access.hpp"

namespace orrery {

PageOrigin classify_page_origin(const Url& caller, const LocalOrigins& local) {
    const std::string_view scheme = caller.scheme();
    if (scheme == local.content_scheme && caller.hostname() == local.content_host) {
        return PageOrigin::local();
    }
    // Same origin as the configured content location. Url keeps no port for a
    // scheme's default port, so "https://host:443/" and "https://host/" agree.
    if (local.base_url && scheme == local.base_url->scheme() &&
        caller.has_host() == local.base_url->has_host() &&
        caller.hostname() == local.base_url->hostname() &&
        caller.port_number() == local.base_url->port_number()) {
        return PageOrigin::local();
    }
    if (std::ranges::find(local.custom_schemes, scheme) != local.custom_schemes.end()) {
        return PageOrigin::local();
    }
    return PageOrigin::remote(caller);
}

namespace {

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns,
                               [label](const LabelPattern& p) { return p.matches(label); });
}

// Whether `grant` describes this caller. The kind of context (local or
// remote) is compared first. For a remote grant the URL-pattern test comes
// before the label patterns: a test that fails usually fails on the scheme or
// host after a couple of string comparisons, while a label match always runs
// fnmatch, so this order keeps the slowest admitted call, the last of three
// remote grants, to one label match.
bool fits(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
          const PageOrigin& origin) {
    const OriginPattern* pattern = grant.context.remote_pattern();
    const Url* url = origin.remote_url();
    if ((pattern == nullptr) != (url == nullptr)) {
        return false;
    }
    if (pattern != nullptr && !pattern->matches(*url)) {
        return false;
    }
    return any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label);
}

}  // namespace

std::optional<std::vector<CommandGrant>> check_access(const AccessPolicy& policy,
                                                      std::string_view identifier,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const PageOrigin& origin) {
    const auto allowed = policy.allowed_commands.find(identifier);
    if (allowed == policy.allowed_commands.end()) {
        return std::nullopt;
    }
    // A denial that fits the caller wins over any grant.
    if (const auto denied = policy.denied_commands.find(identifier);
        denied != policy.denied_commands.end()) {
        for (const CommandGrant& grant : denied->second) {
            if (fits(grant, window_label, webview_label, origin)) {
                return std::nullopt;
            }
        }
    }
    std::vector<CommandGrant> admitted;
    for (const CommandGrant& grant : allowed->second) {
        if (fits(grant, window_label, webview_label, origin)) {
            admitted.push_back(grant);
        }
    }
    if (admitted.empty()) {
        return std::nullopt;
    }
    return admitted;
}

std::string refusal_text(std::string_view identifier) {
    std::string text = "Command ";
    text += identifier;
    text += " not allowed by ACL";
    return text;
}

std::string plugin_not_found_text(std::string_view module) {
    std::string text = "plugin ";
    text += module;
    text += " not found";
    return text;
}

std::string command_not_found_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not found";
    return text;
}

}  // namespace orrery
