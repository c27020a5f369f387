// docs/commands.md is made from the program's own tables; it must match them.
#include "reference/command_reference.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <orrery/module.hpp>

#include "config/access_policy.hpp"

namespace vorpel {
namespace {

// Compares the committed command document with the text that command_reference() generates, byte
// for byte, and checks that each command identifier the access policy allows has its own heading
// in that text.
TEST(CommandReference, TheCommittedDocumentIsCurrent) {
    std::ifstream in(VORPEL_SOURCE_DIR "/docs/commands.md");
    ASSERT_TRUE(in) << "docs/commands.md is missing";
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(text.str() == command_reference())
        << "docs/commands.md is out of date: run `cmake --build <build dir> --target "
           "command-reference` and commit the result";
}

TEST(CommandReference, EveryGrantedCommandIsDescribed) {
    auto setup = build_access_policy();
    ASSERT_TRUE(setup.has_value()) << setup.error().message;
    const std::string reference = command_reference();
    for (const auto& [identifier, grants] : setup->policy.allowed_commands) {
        // The closing backtick is part of the search, so a heading for
        // plugin:tray|set_icon_as_template cannot stand in for plugin:tray|set_icon.
        EXPECT_NE(reference.find("### `" + identifier + "`"), std::string::npos) << identifier;
    }
}

}  // namespace
}  // namespace vorpel
