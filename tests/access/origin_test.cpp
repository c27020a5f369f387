// The framework's generic pieces of the access check: origin patterns, the
// local/remote classification of callers, and check_access on small policies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orrery/access.hpp>

namespace {

orrery::Url url(std::string_view text) {
    auto parsed = orrery::Url::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "test URL does not parse: " << text;
        return {};
    }
    return *parsed;
}

orrery::OriginPattern compile(std::string_view source) {
    auto pattern = orrery::OriginPattern::compile(source);
    if (!pattern) {
        ADD_FAILURE() << pattern.error().message;
    }
    return std::move(*pattern);
}

TEST(OriginPattern, LeftOpenComponentsMatchEverything) {
    struct Case {
        std::string_view source;
        std::string_view pathname;
        std::string_view search;
        std::string_view hash;
    };
    const Case cases[] = {
        {"https://h.test", "*", "*", "*"},
        {"https://h.test/", "*", "*", "*"},
        {"https://h.test/*", "/*", "*", "*"},
        {"https://h.test/app/*", "/app/*", "*", "*"},
        {"https://h.test/app/*\\?x=1", "/app/*", "x=1", "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const orrery::OriginPattern pattern = compile(c.source);
        EXPECT_EQ(pattern.source(), c.source);
        EXPECT_EQ(pattern.pattern().pathname(), c.pathname);
        EXPECT_EQ(pattern.pattern().search(), c.search);
        EXPECT_EQ(pattern.pattern().hash(), c.hash);
        EXPECT_EQ(pattern.pattern().port(), "");
    }
}

TEST(OriginPattern, Matching) {
    struct Case {
        std::string_view source;
        std::string_view caller;
        bool matches;
    };
    const Case cases[] = {
        {"https://h.test", "https://h.test/deep/path?q=1#f", true},
        {"https://h.test/", "https://h.test/deep/path", true},
        {"https://h.test/*", "https://h.test/", true},
        {"https://h.test/*", "https://h.test:8443/", false},
        {"https://h.test/*", "http://h.test/", false},
        {"https://h.test/*", "https://H.TEST/", true},
        {"https://h.test/*", "https://x.h.test/", false},
        {"https://h.test/app/*", "https://h.test/app/x", true},
        {"https://h.test/app/*", "https://h.test/other", false},
        // Matching is case-sensitive where the URL keeps case.
        {"https://h.test/App/*", "https://h.test/app/x", false},
        {"https://h.test:8443/*", "https://h.test:8443/", true},
        {"https://h.test:8443/*", "https://h.test/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " vs " + std::string(c.caller));
        EXPECT_EQ(compile(c.source).matches(url(c.caller)), c.matches);
    }
}

TEST(OriginPattern, CopiesShareTheCompiledPattern) {
    const orrery::OriginPattern pattern = compile("https://h.test/*");
    const orrery::OriginPattern copy =
        pattern;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(&copy.pattern(), &pattern.pattern());
    EXPECT_EQ(&copy.source(), &pattern.source());
}

TEST(OriginPattern, InvalidSourceIsAnErrorNamingIt) {
    for (std::string_view source : {"https://h.test/(", "https://h.test/:", "https://h.t est/*"}) {
        SCOPED_TRACE(source);
        const auto pattern = orrery::OriginPattern::compile(source);
        ASSERT_FALSE(pattern);
        EXPECT_NE(pattern.error().message.find(source), std::string::npos)
            << pattern.error().message;
    }
}

TEST(ClassifyPageOrigin, LocalOrRemote) {
    orrery::LocalOrigins local;
    local.base_url = url("https://site.test/app/");
    local.custom_schemes = {"bundle"};
    struct Case {
        std::string_view caller;
        bool local;
    };
    const Case cases[] = {
        // The framework's own content origin: scheme and host only.
        {"orrery://localhost/index.html", true},
        {"orrery://localhost:9000/", true},
        {"orrery://other/", false},
        // Scheme, host and port of the base address.
        {"https://site.test/", true},
        {"https://site.test/elsewhere?x#y", true},
        {"https://site.test:443/", true},
        {"https://user:pw@site.test/", true},
        {"https://SITE.test/", true},
        {"https://site.test:444/", false},
        {"http://site.test/", false},
        {"https://www.site.test/", false},
        {"wss://site.test/", false},
        // A registered custom scheme, any host.
        {"bundle://anything/x", true},
        {"bundles://anything/x", false},
        {"https://other.test/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        const orrery::Url caller = url(c.caller);
        const orrery::PageOrigin origin = orrery::classify_page_origin(caller, local);
        EXPECT_EQ(origin.is_local(), c.local);
        if (!c.local) {
            ASSERT_NE(origin.remote_url(), nullptr);
            EXPECT_EQ(origin.remote_url()->href(), caller.href());
        }
    }
}

TEST(ClassifyPageOrigin, WithoutBaseUrlOnlyTheFrameworkOriginIsLocal) {
    const orrery::LocalOrigins local;
    EXPECT_TRUE(orrery::classify_page_origin(url("orrery://localhost/"), local).is_local());
    EXPECT_FALSE(orrery::classify_page_origin(url("https://site.test/"), local).is_local());
}

// --- check_access on hand-made policies ----------------------------------------

orrery::CommandGrant grant(orrery::GrantContext context, std::vector<std::string> windows,
                           std::vector<std::string> webviews = {}) {
    orrery::CommandGrant g{std::move(context), {}, {}, std::nullopt};
    for (auto& w : windows) {
        g.windows.emplace_back(std::move(w));
    }
    for (auto& w : webviews) {
        g.webviews.emplace_back(std::move(w));
    }
    return g;
}

size_t admitted(const orrery::AccessPolicy& policy, std::string_view window,
                std::string_view webview, const orrery::PageOrigin& origin) {
    const auto grants = orrery::check_access(policy, "plugin:m|c", window, webview, origin);
    return grants ? grants->size() : 0;
}

TEST(CheckAccessGeneric, WindowOrWebViewPatternAdmits) {
    orrery::AccessPolicy policy;
    policy.allowed_commands["plugin:m|c"].push_back(
        grant(orrery::GrantContext::local(), {"main"}, {"panel-*"}));
    const auto local = orrery::PageOrigin::local();
    EXPECT_EQ(admitted(policy, "main", "x", local), 1u);
    EXPECT_EQ(admitted(policy, "other", "panel-1", local), 1u);
    EXPECT_EQ(admitted(policy, "other", "panel", local), 0u);
    EXPECT_EQ(admitted(policy, "other", "x", local), 0u);
}

TEST(CheckAccessGeneric, ContextsNeverCross) {
    orrery::AccessPolicy policy;
    policy.allowed_commands["plugin:m|c"].push_back(grant(orrery::GrantContext::local(), {"*"}));
    policy.allowed_commands["plugin:m|c"].push_back(
        grant(orrery::GrantContext::remote(compile("https://*.test/*")), {"*"}));
    EXPECT_EQ(admitted(policy, "w", "w", orrery::PageOrigin::local()), 1u);
    const auto remote = orrery::PageOrigin::remote(url("https://a.test/"));
    const auto grants = orrery::check_access(policy, "plugin:m|c", "w", "w", remote);
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 1u);
    EXPECT_FALSE(grants->front().context.is_local());
    EXPECT_EQ(admitted(policy, "w", "w", orrery::PageOrigin::remote(url("https://a.example/"))),
              0u);
}

TEST(CheckAccessGeneric, AllFittingGrantsAreReturnedInOrder) {
    orrery::AccessPolicy policy;
    auto& grants = policy.allowed_commands["plugin:m|c"];
    grants.push_back(grant(orrery::GrantContext::remote(compile("https://a.test/*")), {"main"}));
    grants.push_back(grant(orrery::GrantContext::remote(compile("https://b.test/*")), {"main"}));
    grants.push_back(grant(orrery::GrantContext::remote(compile("https://*.test/*")), {"ma?n"}));
    const auto result = orrery::check_access(policy, "plugin:m|c", "main", "",
                                             orrery::PageOrigin::remote(url("https://a.test/")));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    EXPECT_EQ((*result)[0].context.remote_pattern()->source(), "https://a.test/*");
    EXPECT_EQ((*result)[1].context.remote_pattern()->source(), "https://*.test/*");
}

TEST(CheckAccessGeneric, FittingDenialWins) {
    orrery::AccessPolicy policy;
    policy.allowed_commands["plugin:m|c"].push_back(grant(orrery::GrantContext::local(), {"*"}));
    policy.allowed_commands["plugin:m|c"].push_back(
        grant(orrery::GrantContext::remote(compile("https://a.test/*")), {"*"}));
    policy.denied_commands["plugin:m|c"].push_back(
        grant(orrery::GrantContext::remote(compile("https://a.test/*")), {"main"}));
    const auto remote = orrery::PageOrigin::remote(url("https://a.test/"));
    EXPECT_EQ(admitted(policy, "main", "main", remote), 0u);
    EXPECT_EQ(admitted(policy, "other", "other", remote), 1u);
    EXPECT_EQ(admitted(policy, "main", "main", orrery::PageOrigin::local()), 1u);
}

TEST(CheckAccessGeneric, EmptyGrantListRefuses) {
    orrery::AccessPolicy policy;
    policy.allowed_commands["plugin:m|c"];
    EXPECT_FALSE(
        orrery::check_access(policy, "plugin:m|c", "main", "main", orrery::PageOrigin::local()));
}

}  // namespace
