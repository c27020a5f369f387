// The access check against the shell's policy: which callers, windows and
// identifiers are admitted, and by which of the four grants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/access_policy.hpp"
#include "config/app_context.hpp"

namespace {

constexpr std::string_view host = "vorpeldovuva.com";

struct Shell {
    orrery::AccessPolicy policy;
    orrery::LocalOrigins local;
};

const Shell& shell() {
    static const Shell instance = [] {
        auto setup = vorpel::build_access_policy(host);
        EXPECT_TRUE(setup) << setup.error().message;
        orrery::LocalOrigins local;
        local.base_url = *orrery::Url::parse(vorpel::base_address(host));
        return Shell{std::move(setup->policy), std::move(local)};
    }();
    return instance;
}

// The numbers (1 to 4) of the grants that admitted the call, in order; empty
// when the call was refused.
std::vector<int> admitted_by(std::string_view caller, std::string_view identifier,
                             std::string_view window, std::string_view webview) {
    const auto url = orrery::Url::parse(caller);
    if (!url) {
        ADD_FAILURE() << "test URL does not parse: " << caller;
        return {};
    }
    const orrery::PageOrigin origin = orrery::classify_page_origin(*url, shell().local);
    const auto grants = orrery::check_access(shell().policy, identifier, window, webview, origin);
    if (!grants) {
        return {};
    }
    EXPECT_FALSE(grants->empty()) << "an admitted call must carry its grants";
    std::vector<int> numbers;
    for (const orrery::CommandGrant& grant : *grants) {
        const orrery::OriginPattern* pattern = grant.context.remote_pattern();
        if (pattern == nullptr) {
            numbers.push_back(1);
        } else if (pattern->source() == "https://vorpeldovuva.com/*") {
            numbers.push_back(2);
        } else if (pattern->source() == "https://www.vorpeldovuva.com/*") {
            numbers.push_back(3);
        } else if (pattern->source() == "https://api.vorpeldovuva.com/*") {
            numbers.push_back(4);
        } else {
            ADD_FAILURE() << "unknown grant " << pattern->source();
        }
    }
    return numbers;
}

struct Case {
    const char* what;
    std::string_view caller;
    std::string_view identifier;
    std::string_view window;
    std::string_view webview;
    std::vector<int> grants;  // empty: refused
};

constexpr std::string_view title = "plugin:window|title";

const Case cases[] = {
    // Local content: every page of the production host over https, default port.
    {"base address", "https://vorpeldovuva.com/", title, "main", "main", {1}},
    {"any path", "https://vorpeldovuva.com/markets/eur-usd", title, "main", "main", {1}},
    {"explicit default port", "https://vorpeldovuva.com:443/x", title, "main", "main", {1}},
    {"query and fragment", "https://vorpeldovuva.com/a?b=c#d", title, "main", "main", {1}},
    {"user information", "https://user:secret@vorpeldovuva.com/", title, "main", "main", {1}},
    {"upper-case host", "https://VorpelDovuva.COM/Trade", title, "main", "main", {1}},
    {"framework content", "orrery://localhost/index.html", title, "main", "main", {1}},

    // The www and api hosts are remote and matched by their own grant.
    {"www host", "https://www.vorpeldovuva.com/", title, "main", "main", {3}},
    {"www host, deep path", "https://www.vorpeldovuva.com/a/b/c.html", title, "main", "main", {3}},
    {"api host", "https://api.vorpeldovuva.com/v1/orders", title, "main", "main", {4}},
    {"www host, query and fragment",
     "https://www.vorpeldovuva.com/?q=1#top",
     title,
     "main",
     "main",
     {3}},
    {"api host, fragment only", "https://api.vorpeldovuva.com/#x", title, "main", "main", {4}},
    {"www host, user information", "https://u:p@www.vorpeldovuva.com/", title, "main", "main", {3}},
    {"www host, upper case", "https://WWW.VORPELDOVUVA.COM/", title, "main", "main", {3}},
    {"api host, explicit default port",
     "https://api.vorpeldovuva.com:443/",
     title,
     "main",
     "main",
     {4}},

    // Everything else is refused.
    {"plain http", "http://vorpeldovuva.com/", title, "main", "main", {}},
    {"plain http, www", "http://www.vorpeldovuva.com/", title, "main", "main", {}},
    {"port 8443", "https://vorpeldovuva.com:8443/", title, "main", "main", {}},
    {"port 8443, www", "https://www.vorpeldovuva.com:8443/", title, "main", "main", {}},
    {"deeper subdomain", "https://app.www.vorpeldovuva.com/", title, "main", "main", {}},
    {"other subdomain", "https://static.vorpeldovuva.com/", title, "main", "main", {}},
    {"foreign host", "https://example.org/", title, "main", "main", {}},
    {"host as a prefix", "https://vorpeldovuva.com.example.org/", title, "main", "main", {}},
    {"host as a suffix", "https://evilvorpeldovuva.com/", title, "main", "main", {}},
    {"host as user name", "https://vorpeldovuva.com@example.org/", title, "main", "main", {}},
    {"host in the path",
     "https://example.org/https://vorpeldovuva.com/",
     title,
     "main",
     "main",
     {}},
    {"host in the query", "https://example.org/?vorpeldovuva.com", title, "main", "main", {}},
    {"trailing dot", "https://www.vorpeldovuva.com./", title, "main", "main", {}},
    {"framework scheme, other host", "orrery://example.org/", title, "main", "main", {}},
    {"file URL", "file:///home/user/index.html", title, "main", "main", {}},

    // Identifiers are compared byte for byte; catalogue-only commands are absent.
    {"granted command",
     "https://vorpeldovuva.com/",
     "plugin:app|orrery_version",
     "main",
     "main",
     {1}},
    {"tray command passes the check",
     "https://www.vorpeldovuva.com/",
     "plugin:tray|new",
     "main",
     "main",
     {3}},
    {"not granted", "https://vorpeldovuva.com/", "plugin:window|close", "main", "main", {}},
    {"log module", "https://vorpeldovuva.com/", "plugin:log|log", "main", "main", {}},
    {"print", "https://vorpeldovuva.com/", "plugin:webview|print", "main", "main", {}},
    {"capitalised module", "https://vorpeldovuva.com/", "plugin:Window|title", "main", "main", {}},
    {"capitalised command", "https://vorpeldovuva.com/", "plugin:window|Title", "main", "main", {}},
    {"capitalised prefix", "https://vorpeldovuva.com/", "Plugin:window|title", "main", "main", {}},
    {"trailing space", "https://vorpeldovuva.com/", "plugin:window|title ", "main", "main", {}},
    {"catalogue module name",
     "https://vorpeldovuva.com/",
     "plugin:core:window|title",
     "main",
     "main",
     {}},
    {"application command", "https://vorpeldovuva.com/", "greet", "main", "main", {}},
    {"empty identifier", "https://vorpeldovuva.com/", "", "main", "main", {}},

    // Only the window labelled main; the web-view label plays no part.
    {"other window", "https://vorpeldovuva.com/", title, "settings", "settings", {}},
    {"other window, www host", "https://www.vorpeldovuva.com/", title, "settings", "main", {}},
    {"label case", "https://vorpeldovuva.com/", title, "Main", "main", {}},
    {"label prefix", "https://vorpeldovuva.com/", title, "main2", "main", {}},
    {"empty label", "https://vorpeldovuva.com/", title, "", "main", {}},
    {"other web view", "https://vorpeldovuva.com/", title, "main", "panel", {1}},
    {"other web view, api host", "https://api.vorpeldovuva.com/", title, "main", "", {4}},
};

TEST(CheckAccess, ShellPolicyCases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + std::string(c.caller) + " " +
                     std::string(c.identifier) + " in " + std::string(c.window));
        EXPECT_EQ(admitted_by(c.caller, c.identifier, c.window, c.webview), c.grants);
    }
}

// Every one of the 92 granted identifiers is admitted for local content and
// for each of the three remote hosts in the window main.
TEST(CheckAccess, EveryGrantedIdentifierIsReachable) {
    for (const auto& [identifier, grants] : shell().policy.allowed_commands) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(admitted_by("https://vorpeldovuva.com/", identifier, "main", "main"),
                  std::vector<int>{1});
        EXPECT_EQ(admitted_by("https://www.vorpeldovuva.com/", identifier, "main", "main"),
                  std::vector<int>{3});
        EXPECT_EQ(admitted_by("https://api.vorpeldovuva.com/", identifier, "main", "main"),
                  std::vector<int>{4});
        EXPECT_EQ(admitted_by("https://example.org/", identifier, "main", "main"),
                  std::vector<int>{});
    }
}

// The admitted grants are copies; their compiled pattern is the policy's own.
TEST(CheckAccess, AdmittedGrantsShareTheCompiledPattern) {
    const auto url = orrery::Url::parse("https://www.vorpeldovuva.com/");
    ASSERT_TRUE(url);
    const auto grants = orrery::check_access(shell().policy, title, "main", "main",
                                             orrery::PageOrigin::remote(*url));
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 1u);
    const auto& stored = shell().policy.allowed_commands.at(std::string(title)).at(2);
    EXPECT_EQ(&grants->front().context.remote_pattern()->pattern(),
              &stored.context.remote_pattern()->pattern());
}

TEST(CheckAccess, FailureTexts) {
    EXPECT_EQ(orrery::refusal_text("plugin:window|close"),
              "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(orrery::refusal_text("plugin:Window|title"),
              "Command plugin:Window|title not allowed by ACL");
    EXPECT_EQ(orrery::plugin_not_found_text("tray"), "plugin tray not found");
    EXPECT_EQ(orrery::command_not_found_text("greet"), "Command greet not found");
}

}  // namespace
