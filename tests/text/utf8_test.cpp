// The one UTF-8 decoder of the framework and the shell.
#include "orrery/utf8.hpp"

#include <gtest/gtest.h>

namespace orrery {
namespace {

struct Utf8Case {
    const char* name;
    std::string in;
    std::string out;
};

class ReplaceIllFormed : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ReplaceIllFormed, ReplacesEachMaximalSubpart) {
    EXPECT_EQ(utf8::replace_ill_formed(GetParam().in), GetParam().out);
}

constexpr const char* fffd = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceIllFormed,
    ::testing::Values(
        Utf8Case{"ValidIsUnchanged", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                 "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        Utf8Case{"LoneContinuation", "a\x80z", std::string("a") + fffd + "z"},
        Utf8Case{"TruncatedThreeByteIsOneReplacement", "\xE2\x82z", std::string(fffd) + "z"},
        Utf8Case{"TruncatedAtEnd", "z\xF0\x9F\x98", std::string("z") + fffd},
        Utf8Case{"OverlongIsOneReplacementPerByte", "\xC0\xAF", std::string(fffd) + fffd},
        Utf8Case{"SurrogateIsRejected", "\xED\xA0\x80", std::string(fffd) + fffd + fffd},
        Utf8Case{"AboveU10FFFF", "\xF4\x90\x80\x80", std::string(fffd) + fffd + fffd + fffd},
        Utf8Case{"InvalidLeadBytes", "\xFE\xFF", std::string(fffd) + fffd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, DecodesEncodesAndReportsEachCodePointsLength) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8::decode(text), (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}));
    EXPECT_EQ(utf8::encode(utf8::decode(text)), text);
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < text.size(); i += lengths.back()) {
        lengths.push_back(utf8::decode_at(text, i).length);
    }
    EXPECT_EQ(lengths, (std::vector<std::size_t>{1, 2, 3, 4}));
    // A truncated sequence is one replacement, and the byte after it is read
    // afresh.
    EXPECT_EQ(utf8::decode("\xE2\x82z"), (std::u32string{U'\uFFFD', U'z'}));
    EXPECT_TRUE(utf8::is_well_formed(text));
    EXPECT_FALSE(utf8::is_well_formed("a\x80"));
    EXPECT_TRUE(utf8::is_ascii("plain"));
    EXPECT_FALSE(utf8::is_ascii(text));
}

TEST(Utf8, EncodingNeverWritesASurrogateOrAValueAboveTheLastCodePoint) {
    constexpr const char* replacement = "\xEF\xBF\xBD";
    for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string out;
        utf8::append(out, bad);
        EXPECT_EQ(out, replacement) << static_cast<std::uint32_t>(bad);
    }
}

}  // namespace
}  // namespace orrery
