// page-api/ is made from the program's own tables; it must match them, and
// its error classes must fit the framework's texts.
#include "pageapi/page_api.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <orrery/access.hpp>
#include <orrery/command.hpp>

#include "config/access_policy.hpp"

namespace vorpel {
namespace {

// Reads in binary so that line ends are compared exactly as committed. A file that cannot be
// opened gives "(missing)", which differs from the generated text and so is reported as out of
// date.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "(missing)";
}

TEST(PageApi, TheCommittedPackageIsCurrent) {
    const auto files = page_api_files();
    ASSERT_TRUE(files.has_value()) << files.error().message;
    // The next test takes entries 1 and 2 by index, so the number and order of the files matter.
    ASSERT_EQ(files->size(), 3u);
    for (const PageApiFile& file : *files) {
        // The comparison is made inside EXPECT_TRUE so that a failure prints just the message
        // below; EXPECT_EQ would print both files.
        EXPECT_TRUE(read(VORPEL_SOURCE_DIR "/page-api/" + file.name) == file.text)
            << "page-api/" << file.name
            << " is out of date: run `cmake --build <build dir> --target page-api` and commit "
               "the result";
    }
}

TEST(PageApi, EveryGrantedCommandHasAFunctionAndADeclaration) {
    auto setup = build_access_policy();
    ASSERT_TRUE(setup.has_value()) << setup.error().message;
    const auto files = page_api_files();
    ASSERT_TRUE(files.has_value()) << files.error().message;
    // Entry 1 is taken as the JavaScript and entry 2 as its type declarations.
    const std::string& js = (*files)[1].text;
    const std::string& ts = (*files)[2].text;
    for (const auto& [identifier, grants] : setup->policy.allowed_commands) {
        // The closing quote and the arguments are part of the search, so a command whose name
        // merely begins with this identifier does not count. The backticks do the same for the
        // declarations.
        EXPECT_NE(js.find("invoke(\"" + identifier + "\", args)"), std::string::npos) << identifier;
        EXPECT_NE(ts.find("`" + identifier + "`"), std::string::npos) << identifier;
    }
}

// Gets the framework's real refusal by checking args against a single argument named rid. If the
// arguments are unexpectedly accepted, the result is "(accepted)", which then shows in the failed
// case.
std::string argument_error(orrery::ArgType type, const nlohmann::json& args) {
    const std::vector<orrery::ArgSpec> spec = {{"rid", type, false, ""}};
    const auto checked = orrery::check_arguments("size", spec, args);
    return checked ? "(accepted)" : checked.error().message;
}

TEST(PageApi, EveryFrameworkTextGetsTheCodeOfItsKind) {
    using orrery::ArgType;
    const nlohmann::json object = nlohmann::json::object();
    // The refusals come from the framework's own functions instead of copies, so a change of
    // wording there that the classifier no longer recognises fails here. The string case passes
    // its length, 10, so the NUL inside it reaches the check instead of ending the value. Texts of
    // no known kind, even an empty one, are expected to give FAILED.
    const struct {
        std::string text;
        std::string code;
    } cases[] = {
        {orrery::refusal_text("plugin:window|close"), "NOT_ALLOWED"},
        {orrery::refusal_text("hello"), "NOT_ALLOWED"},
        {orrery::plugin_not_found_text("tray"), "MODULE_NOT_FOUND"},
        {orrery::command_not_found_text("nope"), "COMMAND_NOT_FOUND"},
        {orrery::command_not_found_text("plugin:app|name|x"), "COMMAND_NOT_FOUND"},
        {argument_error(ArgType::Id, object), "BAD_ARGUMENTS"},
        {argument_error(ArgType::Id, {{"rid", "one"}}), "BAD_ARGUMENTS"},
        {argument_error(ArgType::Id, {{"rid", -1}}), "BAD_ARGUMENTS"},
        {argument_error(ArgType::Bytes, {{"rid", 1}}), "BAD_ARGUMENTS"},
        {argument_error(ArgType::Object, {{"rid", 1}}), "BAD_ARGUMENTS"},
        {argument_error(ArgType::Id, nlohmann::json::array()), "BAD_ARGUMENTS"},
        {argument_error(ArgType::String, {{"rid", std::string("ok.png\0.txt", 10)}}),
         "BAD_ARGUMENTS"},
        {orrery::unsupported_on_platform_text("activity_name"), "UNAVAILABLE"},
        // What a command answers itself, and the bridge's own failures.
        {orrery::command_failed_text("title"), "FAILED"},
        {"window \"other\" not found", "FAILED"},
        {"unknown resource id", "FAILED"},
        {"the command ended without an answer", "FAILED"},
        {"Command", "FAILED"},
        {"", "FAILED"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_api_error_code(c.text), c.code) << c.text;
    }
}

}  // namespace
}  // namespace vorpel
