// Semantic versions as the configuration reads them (Semantic Versioning 2.0.0).
#include <gtest/gtest.h>

#include <orrery/config.hpp>

namespace {

// Feeds literal texts to orrery::SemVer::parse. Accepted texts must give the expected parts and
// print back unchanged; rejected ones must give an error that quotes them. The upper limit is
// tried from both sides: 18446744073709551615, the 64-bit maximum, parses, and one more does not.
TEST(SemVer, ParsesValidVersions) {
    struct Case {
        std::string_view text;
        orrery::SemVer expected;
    };
    // A hyphen after the plus sign belongs to the build text, so "1.0.0-x+y-z" splits into "x" and
    // "y-z". Build text may start with zeros, as in "001".
    const Case cases[] = {
        {"0.1.0", {0, 1, 0, "", ""}},
        {"1.22.333", {1, 22, 333, "", ""}},
        {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
        {"1.0.0-alpha.1.0a.x-y", {1, 0, 0, "alpha.1.0a.x-y", ""}},
        {"1.0.0+001.sha-5114f85", {1, 0, 0, "", "001.sha-5114f85"}},
        {"1.0.0-rc.1+build.7", {1, 0, 0, "rc.1", "build.7"}},
        {"1.0.0-x+y-z", {1, 0, 0, "x", "y-z"}},
        {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = orrery::SemVer::parse(c.text);
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(*version, c.expected);
        EXPECT_EQ(version->to_string(), c.text);
    }
}

TEST(SemVer, RejectsWhatTheGrammarDoesNotAllow) {
    const std::string_view cases[] = {
        "",
        "0",
        "0.1",
        "0.1.0.0",
        "v0.1.0",
        " 0.1.0",
        "0.1.0 ",
        "01.1.0",
        "0.01.0",
        "0.1.00",
        "0.1.0-",
        "0.1.0+",
        "0.1.0-01",
        "0.1.0-a..b",
        "0.1.0+a..b",
        "0.1.0-a_b",
        "0.1.0+a#b",
        "-1.0.0",
        "1..0",
        "1.0.",
        ".1.0",
        "+1.0.0",
        "1.0.0-\xE2\x80\x94",
        "18446744073709551616.0.0",
    };
    for (std::string_view text : cases) {
        SCOPED_TRACE(text);
        const auto version = orrery::SemVer::parse(text);
        ASSERT_FALSE(version) << "parsed as " << version->to_string();
        // With the quotes included, the empty text is a real check too: it looks for two adjacent
        // quotes, not for an empty string.
        EXPECT_NE(version.error().message.find("\"" + std::string(text) + "\""), std::string::npos)
            << version.error().message;
    }
}

}  // namespace
