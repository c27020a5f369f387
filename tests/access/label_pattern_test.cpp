#include "orrery/label_pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orrery {
namespace {

struct LabelCase {
    const char* pattern;
    std::string label;
    bool matches;
};

TEST(LabelPattern, MatchesWholeLabelsCaseSensitively) {
    const LabelCase cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "", false},
        {"main", std::string("main\0x", 6), false},
        {"", "", true},
        {"win-*", "win-", true},
        {"win-*", "win-settings", true},
        {"win-*", "window", false},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"[mw]ain", "wain", true},
        {"[mw]ain", "gain", false},
        {"[!m]ain", "main", false},
        {"ma\\in", "main", true},  // an escaped ordinary character
        {"*", "", true},
        {"*", "any label at all", true},
    };
    for (const LabelCase& c : cases) {
        EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches)
            << "\"" << c.pattern << "\" against \"" << c.label << "\"";
    }
}

}  // namespace
}  // namespace orrery
