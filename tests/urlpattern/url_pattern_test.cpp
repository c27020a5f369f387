// UrlPattern: tables of patterns and inputs that run without ../shared.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orrery/url.hpp"
#include "orrery/url_pattern.hpp"
#include "support/url_pattern_components.hpp"

namespace {

using orrery::Url;
using orrery::UrlPattern;
using orrery::UrlPatternInit;
using orrery::UrlPatternInput;
using orrery::UrlPatternOptions;

using Groups = std::map<std::string, std::optional<std::string>>;

UrlPattern make(const UrlPatternInput& input, std::optional<std::string_view> base = std::nullopt,
                bool ignore_case = false) {
    auto p = UrlPattern::create(input, base, UrlPatternOptions{ignore_case});
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return std::move(*p);
}

UrlPatternInit pathname(std::string value) {
    UrlPatternInit init;
    init.pathname = std::move(value);
    return init;
}

// Groups of the pathname component when `input` matches, nullopt otherwise.
std::optional<Groups> pathname_groups(const UrlPattern& p, const std::string& input) {
    auto r = p.exec(pathname(input));
    EXPECT_TRUE(r.has_value());
    if (!r || !r->has_value()) {
        return std::nullopt;
    }
    return Groups((*r)->pathname.groups.begin(), (*r)->pathname.groups.end());
}

// ---------------------------------------------------------------------------
// Pathname patterns: modifiers, groups, named and regexp groups, escaping.

struct PathCase {
    const char* pattern;
    const char* input;
    std::optional<Groups> groups;  // nullopt: no match
};

const PathCase kPathCases[] = {
    {"/foo/:bar", "/foo/baz", Groups{{"bar", "baz"}}},
    {"/foo/:bar", "/foo/baz/qux", std::nullopt},
    {"/foo/:bar", "/foo/", std::nullopt},
    // The "/" before an optional or repeated group belongs to the group.
    {"/foo/:bar?", "/foo", Groups{{"bar", std::nullopt}}},
    {"/foo/:bar?", "/foo/x", Groups{{"bar", "x"}}},
    {"/foo/:bar?", "/foo/", std::nullopt},
    {"/foo/:bar*", "/foo", Groups{{"bar", std::nullopt}}},
    {"/foo/:bar*", "/foo/a/b", Groups{{"bar", "a/b"}}},
    {"/foo/:bar+", "/foo", std::nullopt},
    {"/foo/:bar+", "/foo/a/b/c", Groups{{"bar", "a/b/c"}}},
    // Groups in braces: text, optional and repeated.
    {"/foo{/bar}?", "/foo", Groups{}},
    {"/foo{/bar}?", "/foo/bar", Groups{}},
    {"/foo{/bar}?", "/foo/baz", std::nullopt},
    {"/{:a.}?:b", "/x.y", Groups{{"a", "x"}, {"b", "y"}}},
    {"/{:a.}?:b", "/y", Groups{{"a", std::nullopt}, {"b", "y"}}},
    {"/{x:n,}+", "/x1,x2,", Groups{{"n", "1,x2"}}},
    // Regexp groups, unnamed ones numbered from 0.
    {"/:id(\\d+)", "/42", Groups{{"id", "42"}}},
    {"/:id(\\d+)", "/4x", std::nullopt},
    {"/(\\d+)/(.*)", "/7/a/b", Groups{{"0", "7"}, {"1", "a/b"}}},
    {"/:y(\\d{4})-:m(\\d{2})", "/2024-05", Groups{{"y", "2024"}, {"m", "05"}}},
    {"/(foo|bar)", "/bar", Groups{{"0", "bar"}}},
    {"/*.js", "/app/main.js", Groups{{"0", "app/main"}}},
    {"/*.js", "/app/main.css", std::nullopt},
    {"/*", "/", Groups{{"0", ""}}},
    // The group names and the regexp's captures are paired by position, so a
    // capture inside a regexp group takes the value of the next name, and
    // captures past the last name are not reported.
    {"/:foo((?<x>a))", "/a", Groups{{"foo", "a"}}},
    {"/(a(?<x>b))/(c)", "/ab/c", Groups{{"0", "ab"}, {"1", "b"}}},
    {"/:foo(a(?<x>b))/:bar(c)", "/ab/c", Groups{{"foo", "ab"}, {"bar", "b"}}},
    {"/(a(?<x>b)(?<y>c))/:rest", "/abc/d", Groups{{"0", "abc"}, {"rest", "b"}}},
    {"/(a(?<x>z)?)/(c)", "/a/c", Groups{{"0", "a"}, {"1", std::nullopt}}},
    {"/(c)/(a(?<x>b))", "/c/ab", Groups{{"0", "c"}, {"1", "ab"}}},
    {"/(a(?:b))/(c)", "/ab/c", Groups{{"0", "ab"}, {"1", "c"}}},  // non-capturing
    {"/((?=(?<x>a))\\w+)/(c)", "/ab/c", Groups{{"0", "ab"}, {"1", "a"}}},
    {"/(ab(?<=(?<y>b)))/(c)", "/ab/c", Groups{{"0", "ab"}, {"1", "b"}}},
    {"/(a(?!(?<x>b))\\w)/(c)", "/ac/c", Groups{{"0", "ac"}, {"1", std::nullopt}}},
    // A group name may repeat in different alternatives of a regexp group.
    {"/((?<a>x)|(?<a>y))", "/y", Groups{{"0", "y"}}},
    {"/((?<a>x)|(?<a>y))/(c)", "/y/c", Groups{{"0", "y"}, {"1", std::nullopt}}},
    // Escaped syntax characters are text.
    {"/a\\*b", "/a*b", Groups{}},
    {"/a\\*b", "/axb", std::nullopt},
    {"/\\:name", "/:name", Groups{}},
    {"/\\(x\\)", "/(x)", Groups{}},
    // ECMAScript's rule that an optional iteration may not match empty.
    {"*{}**?", "foobar", Groups{{"0", "foobar"}, {"1", std::nullopt}}},
    // Fixed text is compared in canonical form.
    {"/caf\xC3\xA9", "/caf%C3%A9", Groups{}},
    {"/a b", "/a%20b", Groups{}},
};

TEST(UrlPattern, PathnamePatterns) {
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.input);
        const UrlPattern p = make(pathname(c.pattern));
        EXPECT_EQ(pathname_groups(p, c.input), c.groups);
        EXPECT_EQ(p.test(pathname(c.input)).value_or(!c.groups.has_value()), c.groups.has_value());
    }
}

// ---------------------------------------------------------------------------
// The normalized pattern strings the getters return.

struct PatternStringCase {
    UrlPatternInit init;
    const char* component;
    const char* expected;
};

TEST(UrlPattern, PatternStrings) {
    UrlPatternInit host;
    host.hostname = "{:sub.}?EXAMPLE.com";
    UrlPatternInit https_port;
    https_port.protocol = "https:";
    https_port.port = "443";
    UrlPatternInit search;
    search.search = "?q=:query";
    UrlPatternInit ipv6;
    ipv6.hostname = "[\\:\\:AB\\::num]";
    const PatternStringCase cases[] = {
        {pathname("/foo/(.*)"), "pathname", "/foo/*"},
        {pathname("/foo/([^\\/]+?)"), "pathname", "/foo/([^\\/]+?)"},
        {pathname("{/foo}"), "pathname", "/foo"},
        {pathname("/:a(.*)"), "pathname", "/:a(.*)"},
        {pathname("/(.*)?"), "pathname", "/*?"},
        // Text that would continue the name needs the group in braces.
        {pathname("/:name\\d"), "pathname", "{/:name}d"},
        {pathname("/./a/../b"), "pathname", "/b"},
        {pathname("/caf\xC3\xA9"), "pathname", "/caf%C3%A9"},
        {pathname("/{a}?"), "pathname", "/{a}?"},
        {host, "hostname", "{:sub.}?example.com"},
        {https_port, "protocol", "https"},
        {https_port, "port", ""},  // the default port of https
        {search, "search", "q=:query"},
        {ipv6, "hostname", "[\\:\\:ab\\::num]"},
        {pathname("/x"), "hostname", "*"},
    };
    for (const PatternStringCase& c : cases) {
        SCOPED_TRACE(std::string(c.component) + " of " + c.init.pathname.value_or("") + "|" +
                     c.init.hostname.value_or(""));
        EXPECT_EQ(vorpel::testing::component_pattern(make(c.init), c.component), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Constructor strings, with and without a base URL.

struct ConstructorCase {
    const char* input;
    std::optional<const char*> base;
    // protocol, username, password, hostname, port, pathname, search, hash
    std::vector<std::string> expected;
};

TEST(UrlPattern, ConstructorStrings) {
    const ConstructorCase cases[] = {
        {"https://example.com/foo/*",
         std::nullopt,
         {"https", "*", "*", "example.com", "", "/foo/*", "*", "*"}},
        {"https://example.com:8080/x?q=1#h",
         std::nullopt,
         {"https", "*", "*", "example.com", "8080", "/x", "q=1", "h"}},
        {"https://example.com:443",
         std::nullopt,
         {"https", "*", "*", "example.com", "", "*", "*", "*"}},
        {"https://*:*", std::nullopt, {"https", "*", "*", "*", "*", "*", "*", "*"}},
        {"http{s}?://{:sub.}?shop.example/products/:id([0-9]+)#reviews",
         std::nullopt,
         {"http{s}?", "*", "*", "{:sub.}?shop.example", "", "/products/:id([0-9]+)", "",
          "reviews"}},
        {"https://alice:1234@example.com/",
         std::nullopt,
         {"https", "alice", "1234", "example.com", "", "/", "*", "*"}},
        // ":s3cret" is a named group, so the whole "alice:s3cret" is the
        // username pattern and the password stays a wildcard.
        {"https://alice:s3cret@example.com/",
         std::nullopt,
         {"https", "alice:s3cret", "*", "example.com", "", "/", "*", "*"}},
        {"data\\:text/plain,:x",
         std::nullopt,
         {"data", "*", "*", "", "", "text/plain,:x", "*", "*"}},
        {"/users/:id",
         "https://example.com/base/",
         {"https", "*", "*", "example.com", "", "/users/:id", "*", "*"}},
        {"../admin/*",
         "https://discussion.example/forum/?page=2",
         {"https", "*", "*", "discussion.example", "", "/admin/*", "*", "*"}},
        {"?q=:v",
         "https://example.com/search",
         {"https", "*", "*", "example.com", "", "/search", "q=:v", "*"}},
        {"#top",
         "https://example.com/a?b",
         {"https", "*", "*", "example.com", "", "/a", "b", "top"}},
    };
    for (const ConstructorCase& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " base " + c.base.value_or("(none)"));
        const auto base = c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
        const UrlPattern p = make(std::string(c.input), base);
        const std::vector<std::string> actual = {p.protocol(), p.username(), p.password(),
                                                 p.hostname(), p.port(),     p.pathname(),
                                                 p.search(),   p.hash()};
        EXPECT_EQ(actual, c.expected);
    }
}

TEST(UrlPattern, ParseConstructorStringKeepsAbsentComponentsAbsent) {
    auto init = UrlPattern::parse_constructor_string("https://example.com/*");
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(init->protocol, "https");
    EXPECT_EQ(init->hostname, "example.com");
    EXPECT_EQ(init->port, "");  // a hostname without a port means the default port
    EXPECT_EQ(init->pathname, "/*");
    EXPECT_FALSE(init->username.has_value());
    EXPECT_FALSE(init->password.has_value());
    EXPECT_FALSE(init->search.has_value());
    EXPECT_FALSE(init->hash.has_value());

    auto relative = UrlPattern::parse_constructor_string("/a?b#c");
    ASSERT_TRUE(relative.has_value());
    EXPECT_FALSE(relative->protocol.has_value());
    EXPECT_EQ(relative->pathname, "/a");
    EXPECT_EQ(relative->search, "b");
    EXPECT_EQ(relative->hash, "c");
}

// ---------------------------------------------------------------------------
// test() and exec() with strings, base URLs and dictionaries.

TEST(UrlPattern, MatchesUrlStringsAndDictionaries) {
    const UrlPattern p = make(std::string("https://example.com/users/:id"));
    EXPECT_EQ(p.test(std::string("https://example.com/users/7")), true);
    EXPECT_EQ(p.test(std::string("https://EXAMPLE.com/users/7?x#y")), true);
    EXPECT_EQ(p.test(std::string("/users/7"), "https://example.com/x"), true);
    EXPECT_EQ(p.test(std::string("/users/7"), "https://example.org/x"), false);
    EXPECT_EQ(p.test(std::string("not a url")), false);
    EXPECT_EQ(p.test(std::string("/users/7"), "not a base"), false);

    UrlPatternInit dict;
    dict.protocol = "https";
    dict.hostname = "example.com";
    dict.pathname = "/users/8";
    EXPECT_EQ(p.test(dict), true);
    dict.hostname = "bad host";  // cannot be canonicalized: no match, not an error
    EXPECT_EQ(p.test(dict), false);

    // A dictionary input takes its base URL inside; a separate one is an error.
    auto both = p.test(dict, "https://example.com");
    EXPECT_FALSE(both.has_value());
    EXPECT_FALSE(p.exec(dict, "https://example.com").has_value());

    auto r = p.exec(std::string("/users/42?tab=1"), "https://example.com/");
    ASSERT_TRUE(r.has_value() && r->has_value());
    const auto& result = **r;
    ASSERT_EQ(result.inputs.size(), 2u);
    EXPECT_EQ(std::get<std::string>(result.inputs[0]), "/users/42?tab=1");
    EXPECT_EQ(std::get<std::string>(result.inputs[1]), "https://example.com/");
    EXPECT_EQ(result.pathname.input, "/users/42");
    EXPECT_EQ(Groups(result.pathname.groups.begin(), result.pathname.groups.end()),
              (Groups{{"id", "42"}}));
    EXPECT_EQ(result.search.input, "tab=1");
    EXPECT_EQ(Groups(result.search.groups.begin(), result.search.groups.end()),
              (Groups{{"0", "tab=1"}}));
    EXPECT_EQ(result.hostname.input, "example.com");
    EXPECT_TRUE(result.hostname.groups.empty());
}

TEST(UrlPattern, IllFormedUtf8BecomesReplacementCharacters) {
    // Strings are taken as a USVString binding would: each ill-formed
    // sequence becomes U+FFFD before any other processing, so a tab between
    // the bytes of a broken sequence does not join them into "€".
    EXPECT_EQ(make(pathname("/a\xFF")).pathname(), "/a%EF%BF%BD");
    const UrlPattern euro = make(std::string("https://h/\xE2\x82\xAC"));
    EXPECT_EQ(euro.pathname(), "/%E2%82%AC");
    EXPECT_EQ(euro.test(std::string("https://h/\xE2\x82\xAC")), true);
    EXPECT_EQ(euro.test(std::string("https://h/\xE2\t\x82\xAC")), false);
    const UrlPattern replaced = make(std::string("https://h/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
    EXPECT_EQ(replaced.test(std::string("https://h/\xE2\t\x82\xAC")), true);
}

TEST(UrlPattern, TestOfParsedUrlAgreesWithTestOfString) {
    const UrlPattern p = make(std::string("https://*.example.com/:section/*"));
    for (const char* input : {"https://a.example.com/docs/x", "https://example.com/docs/x",
                              "https://a.example.com/", "http://a.example.com/docs/x",
                              "https://a.b.example.com/docs/", "https://a.example.com:1/d/x"}) {
        SCOPED_TRACE(input);
        auto url = Url::parse(input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(p.test(*url), p.test(std::string(input)).value());
    }
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
    UrlPatternInit init;
    init.pathname = "/Foo/:x";
    init.search = "Q=1";
    init.hash = "Top";
    const UrlPattern sensitive = make(init);
    const UrlPattern insensitive = make(init, std::nullopt, true);
    UrlPatternInit input;
    input.pathname = "/fOO/Bar";
    input.search = "q=1";
    input.hash = "TOP";
    EXPECT_EQ(sensitive.test(input), false);
    EXPECT_EQ(insensitive.test(input), true);
    auto r = insensitive.exec(input);
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->pathname.groups.at(0).second, "Bar");  // groups keep the input's case

    const UrlPattern wildcard = make(pathname("/API/*"), std::nullopt, true);
    EXPECT_EQ(wildcard.test(pathname("/api/v1")), true);
    EXPECT_EQ(wildcard.test(pathname("/apx/v1")), false);
}

// ---------------------------------------------------------------------------
// Errors.

TEST(UrlPattern, RejectsInvalidPatterns) {
    UrlPatternInit bad_hostname;
    bad_hostname.hostname = "bad hostname";
    UrlPatternInit bad_port;
    bad_port.port = "99999";
    UrlPatternInit bad_protocol;
    bad_protocol.protocol = "(caf\xC3\xA9)";
    const UrlPatternInput cases[] = {
        pathname("/:"),                 // ':' without a name
        pathname("/("),                 // unterminated regexp group
        pathname("/(?x)"),              // a regexp group may not start with '?'
        pathname("/((a))"),             // nor contain a capturing group
        pathname("/(\\m)"),             // escape ECMAScript rejects with 'v'
        pathname("/(\\H)"),             // PCRE2-only escape
        pathname("/(a(?R))"),           // PCRE2-only recursion
        pathname("/([a-])"),            // ']' must be escaped in a 'v' class
        pathname("/([a&&&b])"),         // reserved double punctuator
        pathname("/(a{2,1})"),          // numbers out of order
        pathname("/(a**)"),             // nothing to repeat
        pathname("/(\\2)"),             // backreference to a group that does not exist
        pathname("/((?<a>x)(?<a>y))"),  // one name on two groups that both participate
        pathname("/(a(?<=a+)b)"),       // variable-length lookbehind: PCRE2 10.42 cannot
        pathname("/{a"),                // unbalanced brace
        pathname("/a}"),                // stray close brace
        pathname("/:a/:a"),             // duplicate group name
        pathname("/\\"),                // trailing backslash
        bad_hostname,
        bad_port,
        bad_protocol,              // non-ASCII in a regexp group
        std::string("/relative"),  // a relative string needs a base URL
        std::string("https://exa mple.com"),
    };
    for (const UrlPatternInput& input : cases) {
        const std::string shown = std::holds_alternative<std::string>(input)
                                      ? std::get<std::string>(input)
                                      : std::get<UrlPatternInit>(input).pathname.value_or("?");
        SCOPED_TRACE(shown);
        auto p = UrlPattern::create(input);
        EXPECT_FALSE(p.has_value());
        if (!p) {
            EXPECT_FALSE(p.error().message.empty());
        }
    }
    // A base URL together with a dictionary pattern, and an unparsable base.
    EXPECT_FALSE(UrlPattern::create(pathname("/x"), "https://example.com").has_value());
    EXPECT_FALSE(UrlPattern::create(std::string("/x"), "not a url").has_value());
}

TEST(UrlPattern, HasRegexpGroups) {
    EXPECT_TRUE(make(pathname("/:id(\\d+)")).has_regexp_groups());
    EXPECT_TRUE(make(std::string("https://(www|api).example.com/*")).has_regexp_groups());
    EXPECT_FALSE(make(pathname("/:id/*")).has_regexp_groups());
    // "(.*)" is the full wildcard spelled out, not a custom regexp.
    EXPECT_FALSE(make(pathname("/(.*)")).has_regexp_groups());
}

TEST(UrlPattern, BacktrackingIsBoundedAndReported) {
    const UrlPattern p = make(pathname("/:x((?:a|a)+)"));
    const std::string input = "/" + std::string(40, 'a') + "!";
    auto r = p.test(pathname(input));
    // Either answer is wrong to hang on: the match limit ends it with an error.
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("limit"), std::string::npos);
    auto url = Url::parse("https://example.com" + input);
    ASSERT_TRUE(url.has_value());
    EXPECT_FALSE(p.test(*url));

    // Regression (found by fuzzing): test() checked components in another
    // order than exec(), so a later component's mismatch hid an earlier
    // component's limit error from test() but not from exec().
    UrlPatternInit both;
    both.username = ":x((?:a|a)+)";
    both.hostname = "example.com";
    const UrlPattern q = make(both);
    const std::string other = "https://" + std::string(40, 'a') + "!@other.example/";
    EXPECT_FALSE(q.test(other).has_value());
    EXPECT_FALSE(q.exec(other).has_value());
}

// ---------------------------------------------------------------------------
// The compiled form is immutable and shared.

TEST(UrlPattern, CopiesShareTheCompiledForm) {
    const UrlPattern a = make(pathname("/:id(\\d+)"));
    const UrlPattern b = a;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(&a.pathname(), &b.pathname());
    EXPECT_EQ(b.test(pathname("/12")), true);
}

TEST(UrlPattern, MatchesConcurrentlyFromManyThreads) {
    const UrlPattern p = make(pathname("/:a(\\d+)/:b([a-z]+)/*"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string n = std::to_string(t * 1000 + i);
                auto r = p.exec(pathname("/" + n + "/abc/rest"));
                if (!r || !r->has_value() || (*r)->pathname.groups.at(0).second != n ||
                    p.test(pathname("/x" + n + "/abc/")) != false) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// The production patterns: "https://" + host + "/*" with the shell's defaults
// (search, hash and a pathname of "", "/" or none become "*") and ignoreCase
// off.

UrlPattern production_pattern(const std::string& host) {
    auto init = UrlPattern::parse_constructor_string("https://" + host + "/*");
    EXPECT_TRUE(init.has_value());
    if (!init->search || init->search->empty()) {
        init->search = "*";
    }
    if (!init->hash || init->hash->empty()) {
        init->hash = "*";
    }
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
        init->pathname = "*";
    }
    return make(*init);
}

TEST(UrlPattern, ProductionPatternsMatchExactlyTheirOrigin) {
    for (const std::string host :
         {"vorpeldovuva.com", "www.vorpeldovuva.com", "api.vorpeldovuva.com"}) {
        SCOPED_TRACE(host);
        const UrlPattern p = production_pattern(host);
        EXPECT_EQ(p.protocol(), "https");
        EXPECT_EQ(p.hostname(), host);
        EXPECT_EQ(p.port(), "");  // only the default port
        // The constructor string names no credentials, so the standard leaves
        // username and password as wildcards.
        EXPECT_EQ(p.username(), "*");
        EXPECT_EQ(p.password(), "*");
        const std::pair<std::string, bool> urls[] = {
            {"https://" + host + "/", true},           {"https://" + host, true},
            {"https://" + host + "/a/b?q#f", true},    {"https://" + host + ":443/x", true},
            {"https://user:pw@" + host + "/", true},   {"HTTPS://" + host + "/", true},
            {"http://" + host + "/", false},           {"https://" + host + ":8443/", false},
            {"https://app." + host + "/", false},      {"https://evil.com/?" + host, false},
            {"https://" + host + ".evil.com/", false}, {"wss://" + host + "/", false},
        };
        for (const auto& [text, expected] : urls) {
            SCOPED_TRACE(text);
            auto url = Url::parse(text);
            ASSERT_TRUE(url.has_value());
            EXPECT_EQ(p.test(*url), expected);
            EXPECT_EQ(p.test(text), expected);
        }
    }
}

}  // namespace
