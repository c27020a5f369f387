// The ECMAScript-to-PCRE2 translation behind URL Pattern regexp groups. URL
// components reach it percent-encoded, so these cases drive the regex layer
// directly to show that ECMAScript ('v' flag) meaning survives for any input.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>

#include <optional>
#include <string>
#include <vector>

#include "urlpattern/regex.hpp"

namespace {

using orrery::urlpattern::MatchStatus;
using orrery::urlpattern::Regex;

using Groups = std::vector<std::optional<std::string>>;

struct Case {
    const char* pattern;
    bool ignore_case;
    std::string_view subject;
    std::optional<Groups> groups;  // captures on a match; nullopt: no match
};

constexpr std::nullopt_t kNoMatch = std::nullopt;

const Case kCases[] = {
    // Class escapes keep their ECMAScript sets, not PCRE2's Unicode ones.
    {"^\\d$", false, "7", Groups{}},
    {"^\\d$", false, "\xD9\xA3", kNoMatch},      // U+0663 ARABIC-INDIC DIGIT THREE
    {"^\\w$", false, "\xC3\xA9", kNoMatch},      // é
    {"^\\s$", false, "\xC2\xA0", Groups{}},      // NO-BREAK SPACE
    {"^\\s$", false, "\xEF\xBB\xBF", Groups{}},  // BOM
    {"^\\s$", false, "\xC2\x85", kNoMatch},      // NEL is not ECMAScript white space
    {"\\bfoo\\b", false,
     "\xC3\xA9"
     "foo",
     Groups{}},  // é is not a word character
    {"\\Bfoo", false, "xfoo", Groups{}},
    // '.' stops only at line terminators and takes whole code points.
    {"^.$", false, "\n", kNoMatch},
    {"^.$", false, "\xE2\x80\xA8", kNoMatch},  // LINE SEPARATOR
    {"^.$", false, "\xC2\x85", Groups{}},
    {"^.$", false, "\xF0\x9F\x98\x80", Groups{}},
    {"^(?s:.)$", false, "\n", Groups{}},
    // '$' is the end of input, never "before a final newline".
    {"^a$", false, "a\n", kNoMatch},
    {"(?m:a$)", false, "a\nb", Groups{}},
    // A backreference to a group that did not participate matches empty.
    {"^(?:(x)|y)\\1z$", false, "yz", Groups{std::nullopt}},
    {"^(a)\\1$", false, "aa", Groups{"a"}},
    {"^(?<n>a)\\k<n>(b)$", false, "aab", Groups{"a", "b"}},
    // An optional iteration may not match the empty string.
    {"^(a*)?$", false, "", Groups{std::nullopt}},
    {"^(a*)?$", false, "aa", Groups{"aa"}},
    {"^(?:x(a*))?$", false, "x", Groups{""}},
    // Simple case folding under 'i'.
    {"^k$", true, "\xE2\x84\xAA", Groups{}},  // KELVIN SIGN
    {"^\\u212A$", true, "k", Groups{}},
    {"^[^k]$", true, "K", kNoMatch},
    {"^[^k]$", true, "\xE2\x84\xAA", kNoMatch},
    {"^\\W$", true, "\xC5\xBF", kNoMatch},  // LATIN SMALL LETTER LONG S folds to s
    {"^\\p{Lu}$", true, "a", Groups{}},
    {"^\\p{Lu}$", false, "a", kNoMatch},
    {"^(?i:a)b$", false, "Ab", Groups{}},
    {"^(?i:a)b$", false, "AB", kNoMatch},
    {"^a(?-i:b)$", true, "AB", kNoMatch},
    // Set notation of the 'v' flag.
    {"^[\\p{L}--[a-z]]$", false, "B", Groups{}},
    {"^[\\p{L}--[a-z]]$", false, "b", kNoMatch},
    {"^[[a-z]&&[aeiou]]$", false, "e", Groups{}},
    {"^[[a-z]&&[aeiou]]$", false, "b", kNoMatch},
    {"^[\\q{abc|d}x]$", false, "abc", Groups{}},
    {"^[\\q{abc|d}x]$", false, "ab", kNoMatch},
    {"^[\\p{RGI_Emoji}]$", false, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", Groups{}},  // 👍🏽
    // A class of strings under a counted quantifier (PCRE2 would copy it past
    // its size limit); shorter strings are tried when longer ones fail.
    {"^[\\p{RGI_Emoji}]{2}$", false, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", Groups{}},  // 👍 🏽
    {"^[\\p{RGI_Emoji}]{2}$", false,
     "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7",
     Groups{}},  // 👍🏽🇫🇷
    {"^[\\p{RGI_Emoji}]{2}$", false, "\xF0\x9F\x91\x8D", kNoMatch},
    {"^[\\p{RGI_Emoji}]{1,3}$", false, "#\xEF\xB8\x8F\xE2\x83\xA3", Groups{}},  // #️⃣
    {"^[\\p{RGI_Emoji}--\\q{#\uFE0F\u20E3}]{1,3}$", false, "#\xEF\xB8\x8F\xE2\x83\xA3", kNoMatch},
    {"^(?i:[\\q{ab|abc}x]{2,4})$", false, "ABCxAb", Groups{}},
    {"^[\\q{ab|abc|b}]{2}$", false, "abcb", Groups{}},
    {"^[\\q{ab|abc|c}]{2}$", false, "abc", Groups{}},  // "abc" alone would leave nothing
    {"^[\\-\\&]+$", false, "-&", Groups{}},
    {"^\\p{Script=Greek}+$", false, "\xCE\xB1\xCE\xB2", Groups{}},
    {"^\\p{sc=Latn}$", false, "\xCE\xB1", kNoMatch},
    // Escapes.
    {"^\\x41\\u0042\\u{43}\\cJ\\0$", false, std::string_view("ABC\n\0", 5), Groups{}},
    {"^\\uD83D\\uDE00$", false, "\xF0\x9F\x98\x80",
     Groups{}},  // a surrogate pair is one code point
    // Every capture, named or not, in the order of its '('; the translation's
    // helper captures and non-capturing groups take no place.
    {"^(?<x>a)(b)(?<y>c)(d)$", false, "abcd", Groups{"a", "b", "c", "d"}},
    {"^((?<x>a)(?:b))(c)$", false, "abc", Groups{"ab", "a", "c"}},
    {"^(?:(a)(?<y>b)?)?(c)$", false, "ac", Groups{"a", std::nullopt, "c"}},
    {"^(?=(?<x>a))(\\w+)$", false, "ab", Groups{"a", "ab"}},
    // A name may repeat in different alternatives; a backreference to it
    // follows the group that participated, or matches empty if none did.
    {"^(?:(?<a>x)|(?<a>y))\\k<a>$", false, "yy", Groups{std::nullopt, "y"}},
    {"^(?:(?<a>x)|(?<a>y))\\k<a>$", false, "xx", Groups{"x", std::nullopt}},
    {"^(?:(?<a>x)|(?<a>y))\\k<a>$", false, "xy", kNoMatch},
    {"^(?:(?<a>x)|(?<a>y)|z)\\k<a>$", false, "z", Groups{std::nullopt, std::nullopt}},
    {"^(?:(?<a>x)|((?<a>y)|(?<a>z)))\\k<a>+$", false, "zzz",
     Groups{std::nullopt, "z", std::nullopt, "z"}},
    {"^(?<a>x)$|^(?<a>y)$", false, "y", Groups{std::nullopt, "y"}},
    {"(?<=a)b", false, "ab", Groups{}},
    {"(?<!a)b", false, "ab", kNoMatch},
};

TEST(EcmaRegexp, MatchesWithEcmaScriptMeaning) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.ignore_case ? " (i)" : "") + " against \"" +
                     std::string(c.subject) + "\"");
        auto regex = Regex::compile(c.pattern, c.ignore_case);
        ASSERT_TRUE(regex.has_value()) << regex.error();
        Groups groups;
        const MatchStatus status = regex->match(c.subject, &groups);
        ASSERT_NE(status, MatchStatus::LimitExceeded);
        EXPECT_EQ(status == MatchStatus::Match ? std::optional(groups) : std::nullopt, c.groups)
            << "PCRE2 pattern: " << regex->pcre2_pattern();
    }
}

TEST(EcmaRegexp, RejectsWhatEcmaScriptRejects) {
    const char* const kInvalid[] = {
        "\\H",  // PCRE2 escapes that ECMAScript lacks
        "\\z",
        "\\a",
        "(?R)",
        "a(?1)",
        "a{",  // braces must form a quantifier
        "a{1",
        "a{,2}",
        "]",
        "}",
        "a**",
        "(?=a)*",  // a lookaround cannot be quantified
        "\\-",     // an identity escape outside a class
        "\\00",
        "\\c1",
        "\\x1",
        "\\u{110000}",
        "\\2(a)",          // backreference beyond the groups
        "\\k<b>(?<a>x)",   // reference to a missing name
        "(?<a>x)(?<a>y)",  // a duplicate name where both groups can participate
        "(?:(?<a>x)|(?<b>y))(?<a>z)",
        "(?<a>x)|((?<a>y)(?<a>z))",
        "(?<a>(?<a>x)|y)",
        "(?<1a>x)",  // invalid name
        "[(]",       // class syntax characters must be escaped with 'v'
        "[a-]",
        "[a&&&b]",
        "[a--b&&c]",  // mixed set operators need nesting
        "[z-a]",
        "[^\\q{ab}]",  // a negated class may not contain strings
        "\\P{RGI_Emoji}",
        "\\p{letter}",  // names are matched exactly
        "\\p{Script=Foo}",
        "\\p{Block=Basic_Latin}",
        "(?-:a)",  // modifiers need a flag, once
        "(?ii:a)",
        "(?i-i:a)",
        "(?x:a)",
        "(a",
        "a)",
    };
    for (const char* pattern : kInvalid) {
        SCOPED_TRACE(pattern);
        auto regex = Regex::compile(pattern, false);
        EXPECT_FALSE(regex.has_value()) << "accepted as " << regex->pcre2_pattern();
    }
}

// Every string and code point of \p{RGI_Emoji} (as ICU has it) matches the
// class alone and repeated, and a non-member does not.
TEST(EcmaRegexp, EveryRgiEmojiMatchesItsClass) {
    auto single = Regex::compile("^[\\p{RGI_Emoji}]$", false);
    auto twice = Regex::compile("^[\\p{RGI_Emoji}]{2}$", false);
    ASSERT_TRUE(single.has_value()) << single.error();
    ASSERT_TRUE(twice.has_value()) << twice.error();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set;
    set.applyIntPropertyValue(UCHAR_RGI_EMOJI, 1, status);
    ASSERT_TRUE(U_SUCCESS(status));
    size_t checked = 0;
    icu::UnicodeSetIterator it(set);
    while (it.next()) {
        std::string member;
        it.getString().toUTF8String(member);
        SCOPED_TRACE(member);
        EXPECT_EQ(single->match(member), MatchStatus::Match);
        EXPECT_EQ(twice->match(member + member), MatchStatus::Match);
        ++checked;
    }
    EXPECT_GT(checked, 3000u);
    EXPECT_EQ(single->match("a"), MatchStatus::NoMatch);
    EXPECT_EQ(single->match("\xE2\x80\x8D"), MatchStatus::NoMatch);  // ZERO WIDTH JOINER
}

TEST(EcmaRegexp, VariableLengthLookbehindIsRefusedWithItsReason) {
    auto regex = Regex::compile("(?<=a+)b", false);
    ASSERT_FALSE(regex.has_value());
    EXPECT_NE(regex.error().find("lookbehind of variable length"), std::string::npos)
        << regex.error();
    EXPECT_TRUE(Regex::compile("(?<=ab|c)d", false).has_value());
}

TEST(EcmaRegexp, CatastrophicBacktrackingHitsTheLimit) {
    auto regex = Regex::compile("^(?:a|a)+$", false);
    ASSERT_TRUE(regex.has_value());
    EXPECT_EQ(regex->match(std::string(40, 'a') + "!"), MatchStatus::LimitExceeded);
    EXPECT_EQ(regex->match(std::string(40, 'a')), MatchStatus::Match);
}

}  // namespace
