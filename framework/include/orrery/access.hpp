// Which native commands pages may call, from which origins and in which
// windows: the permission manifests that modules declare, the resolved access
// policy, the classification of a calling page as local or remote, and the
// access check the command bridge runs before every call.
//
// A policy is immutable once built. check_access is a const, lock-free read;
// a caller that shares a policy across threads adds its own lock.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/label_pattern.hpp"
#include "orrery/url.hpp"
#include "orrery/url_pattern.hpp"

namespace orrery {

// --- Permission manifests ----------------------------------------------------

// One permission a module declares: the commands it allows or denies.
struct PermissionEntry {
    std::optional<uint64_t> version;  // never zero when present
    std::string identifier;           // equal to its key in the module's map
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
};

// A named set of permissions. A member is either a permission identifier of
// the same module, or a module name + ":" + group identifier, which stands for
// that group of that module ("core:window:default").
struct PermissionGroup {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct ModuleManifest {
    std::optional<PermissionGroup> default_group;
    std::map<std::string, PermissionEntry, std::less<>> permissions;
    std::map<std::string, PermissionGroup, std::less<>> named_groups;
    std::optional<nlohmann::json> global_scope_schema;
};

// The permission declarations of every module, by module name.
struct PermissionCatalogue {
    std::map<std::string, ModuleManifest, std::less<>> modules;
};

// --- Patterns ------------------------------------------------------------------

// A URL pattern that decides which remote pages a grant admits, kept with the
// text it was compiled from. Copies share one immutable compiled pattern.
class OriginPattern {
  public:
    // Reads `source` as a URL Pattern constructor string with no base URL.
    // A missing or empty query or fragment becomes "*", and so does a path
    // that is missing, empty or "/"; matching is case-sensitive.
    static std::expected<OriginPattern, UrlPatternError> compile(std::string_view source);

    const std::string& source() const { return state_->source; }
    const UrlPattern& pattern() const { return state_->pattern; }

    // Tests the whole URL against the pattern; an error counts as no match.
    bool matches(const Url& url) const;

  private:
    struct State {
        std::string source;
        UrlPattern pattern;
    };
    explicit OriginPattern(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

// --- The policy ------------------------------------------------------------------

// Where a grant applies: to the application's own content, or to remote pages
// whose URL matches a pattern.
struct GrantContext {
    struct Local {};
    struct Remote {
        OriginPattern pattern;
    };
    std::variant<Local, Remote> value;

    static GrantContext local() { return {Local{}}; }
    static GrantContext remote(OriginPattern pattern) { return {Remote{std::move(pattern)}}; }
    bool is_local() const { return std::holds_alternative<Local>(value); }
    // The pattern of a remote context, or nullptr for a local one.
    const OriginPattern* remote_pattern() const {
        const auto* remote = std::get_if<Remote>(&value);
        return remote != nullptr ? &remote->pattern : nullptr;
    }
};

// One way a command may be called: from a context, in the windows or web views
// whose labels match one of the patterns.
struct CommandGrant {
    GrantContext context;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<uint64_t> scope_key;
};

// Values a command may or may not act on, as the command's module reads them.
struct Scope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// Command identifiers are "plugin:" + module + "|" + command, compared byte for
// byte. Maps are ordered by identifier.
struct AccessPolicy {
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
    // A denial that fits the caller refuses the call whatever it is allowed.
    std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
    std::map<uint64_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    // Whether identifiers outside the "plugin:" namespace are governed by
    // this policy; when false they go to the application's own handler.
    bool app_commands_under_policy = false;
};

// --- The caller and the check ----------------------------------------------------

// What the check is told about the calling page.
struct PageOrigin {
    struct Local {};
    struct Remote {
        Url url;
    };
    std::variant<Local, Remote> value;

    static PageOrigin local() { return {Local{}}; }
    static PageOrigin remote(Url url) { return {Remote{std::move(url)}}; }
    bool is_local() const { return std::holds_alternative<Local>(value); }
    // The URL of a remote caller, or nullptr for a local one.
    const Url* remote_url() const {
        const auto* remote = std::get_if<Remote>(&value);
        return remote != nullptr ? &remote->url : nullptr;
    }
};

// The scheme and host under which the framework serves the application's own
// content ("orrery://localhost/...").
inline constexpr std::string_view local_content_scheme = "orrery";
inline constexpr std::string_view local_content_host = "localhost";

// What a caller's URL is compared with to decide whether it is local.
struct LocalOrigins {
    // The framework's own content origin (scheme and host only).
    std::string content_scheme{local_content_scheme};
    std::string content_host{local_content_host};
    // The configured location of the application's web content, when it is a
    // URL; pages with its scheme, host and port are local.
    std::optional<Url> base_url;
    // Custom URL schemes registered with the web view; all of them are local.
    std::vector<std::string> custom_schemes;
};

// Local when, tested in this order, the caller has the scheme and host of the
// framework's content origin, or the scheme, host and port of the base URL
// (credentials, path, query and fragment do not matter), or a registered custom
// scheme. Otherwise remote, holding the caller's URL.
PageOrigin classify_page_origin(const Url& caller, const LocalOrigins& local);

// The grants of `identifier` that admit the call, copied in stored order, or
// nothing when the call is refused. A grant admits when its context fits the
// caller (local to local; remote when its pattern matches the caller's URL) and
// one of its web-view patterns matches `webview_label` or one of its window
// patterns matches `window_label`.
std::optional<std::vector<CommandGrant>> check_access(const AccessPolicy& policy,
                                                      std::string_view identifier,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const PageOrigin& origin);

// The texts a failed call is answered with.
// "Command " + identifier + " not allowed by ACL"
std::string refusal_text(std::string_view identifier);
// "plugin " + module + " not found"
std::string plugin_not_found_text(std::string_view module);
// "Command " + command + " not found"
std::string command_not_found_text(std::string_view command);

}  // namespace orrery
