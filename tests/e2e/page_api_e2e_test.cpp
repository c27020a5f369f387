// The page API module (page-api/index.js as the build makes it) in the shell
// binary as built: a page of the production host imports it and calls
// commands of every kind; a foreign frame that imports it is refused as it
// would be without it.
#include <e2e/fixture.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <orrery/access.hpp>
#include <orrery/command.hpp>

#include "e2e/shell_under_test.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::page_report;
using nlohmann::json;

json ok(json value) { return json::array({"ok", std::move(value)}); }

// What a rejection looks like to the page: its class, code, message and the
// identifier called, and that it is a CommandError.
json err(std::string_view type, std::string_view code, std::string message,
         std::string_view command) {
    return json::array({"err", type, code, std::move(message), command, true});
}

std::string argument_error(std::string_view command, std::string_view name, orrery::ArgType type,
                           const json& args) {
    const std::vector<orrery::ArgSpec> spec = {{name, type, false, ""}};
    const auto checked = orrery::check_arguments(command, spec, args);
    return checked ? "(accepted)" : checked.error().message;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

class PageApi : public e2e::ShellTest {
  protected:
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        serve_module(VORPEL_PAGE_API_DIR "/index.js");
        for (const std::string& host : {hosts().production, hosts().foreign}) {
            site().serve_directory(host, fixtures() / "page-api");
        }
    }

    void serve_module(const std::filesystem::path& file) {
        site().route("*", "/page-api/index.js",
                     e2e::Response::make(200, "text/javascript; charset=utf-8", read_file(file)));
    }
};

TEST_F(PageApi, CommandsOfEveryKindAnswerThroughTheModule) {
    start_at("/calls.html");
    const json r = wait(page_report("results", hosts().production)).json.at("results");

    EXPECT_EQ(r.at("name"), ok("Vorpel Dovuva"));
    EXPECT_EQ(r.at("version"), ok("0.1.0"));
    EXPECT_EQ(r.at("inner_size"), ok({{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(r.at("join"), ok("a/c"));
    EXPECT_EQ(r.at("rgba"), ok({true, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(r.at("event"), ok({"page-api-test", {{"n", 1}, {"text", "hello"}}}));
    // A function given as handler went as a callback id.
    EXPECT_EQ(r.at("menu_callback"), ok({"number", "Typed"}));

    const struct {
        const char* name;
        json expected;
    } refusals[] = {
        {"not_allowed", err("NotAllowedError", "NOT_ALLOWED",
                            orrery::refusal_text("plugin:window|close"), "plugin:window|close")},
        {"module_not_found", err("ModuleNotFoundError", "MODULE_NOT_FOUND",
                                 orrery::plugin_not_found_text("tray"), "plugin:tray|new")},
        {"command_not_found",
         // An application command: this shell registers none.
         err("CommandNotFoundError", "COMMAND_NOT_FOUND",
             orrery::command_not_found_text("page_api_test"), "page_api_test")},
        {"bad_arguments",
         err("BadArgumentsError", "BAD_ARGUMENTS",
             argument_error("join", "paths", orrery::ArgType::Array, {{"paths", "a"}}),
             "plugin:path|join")},
        {"missing_argument",
         err("BadArgumentsError", "BAD_ARGUMENTS",
             argument_error("basename", "path", orrery::ArgType::String, json::object()),
             "plugin:path|basename")},
        {"unavailable",
         err("UnavailableError", "UNAVAILABLE",
             orrery::unsupported_on_platform_text("activity_name"), "plugin:window|activity_name")},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(r.at(refusal.name), refusal.expected) << refusal.name;
    }
    // What a command answers itself is a CommandFailedError with its text.
    for (const auto& [name, command] : {std::pair{"failed", "plugin:window|title"},
                                        std::pair{"framework_event", "plugin:event|emit"},
                                        std::pair{"listen_refused", "plugin:event|listen"}}) {
        const json& got = r.at(name);
        ASSERT_EQ(got.size(), 6u) << name << ": " << got;
        EXPECT_EQ(got.at(1), "CommandFailedError") << name;
        EXPECT_EQ(got.at(2), "FAILED") << name;
        EXPECT_FALSE(got.at(3).get<std::string>().empty()) << name;
        EXPECT_EQ(got.at(4), command) << name;
    }
    EXPECT_NE(r.at("failed").at(3).get<std::string>().find("nowhere"), std::string::npos);
}

// The module adds nothing to what a page may call: a foreign frame inside a
// production page that imports it is refused with the access policy's text.
TEST_F(PageApi, AForeignFrameIsRefusedThroughTheModuleToo) {
    const std::string frame = "https://" + hosts().foreign + "/calls.html";
    start_at("/calls.html?frame=" + frame);
    const json framed = wait(page_report("results", hosts().foreign)).json;
    EXPECT_EQ(framed.at("framed"), true);
    const json& r = framed.at("results");
    EXPECT_EQ(r.at("name"), err("NotAllowedError", "NOT_ALLOWED",
                                orrery::refusal_text("plugin:app|name"), "plugin:app|name"));
    EXPECT_EQ(r.at("rgba").at(2), "NOT_ALLOWED");
    EXPECT_EQ(r.at("event").at(2), "NOT_ALLOWED");
    // The production page around it is answered.
    const json own = wait(page_report("results", hosts().production)).json.at("results");
    EXPECT_EQ(own.at("name"), ok("Vorpel Dovuva"));
}

// The demo site as make run serves it (demo/ and the committed page-api/),
// inside a same-origin page that reads what the demo shows: every command
// answers, and choosing the menu item the demo added raises the menu event.
TEST_F(PageApi, TheDemoPageShowsTheCommandsWorking) {
    site().serve_directory(hosts().production, VORPEL_SOURCE_DIR "/demo");
    serve_module(VORPEL_SOURCE_DIR "/page-api/index.js");
    site().route(hosts().production, "/demo-check.html",
                 e2e::Response::make(200, "text/html; charset=utf-8",
                                     read_file(fixtures() / "page-api" / "demo-check.html")));
    start_at("/demo-check.html");
    const json cells = wait(page_report("demo")).json.at("cells");
    EXPECT_EQ(cells.at("app"), "Vorpel Dovuva 0.1.0");
    EXPECT_TRUE(std::regex_match(cells.at("size").get<std::string>(),
                                 std::regex("[0-9]+ \u00d7 [0-9]+ physical pixels")))
        << cells.at("size");
    EXPECT_NE(cells.at("menu").get<std::string>().find("added to the menu bar"), std::string::npos)
        << cells.at("menu");
    EXPECT_EQ(cells.at("refusal"), "NOT_ALLOWED: " + orrery::refusal_text("plugin:window|close"));

    // The item's accelerator, as a key press.
    auto window = x11().wait_for_window(e2e::WindowQuery::titled("Vorpel Dovuva"), 10s);
    ASSERT_TRUE(window) << window.error();
    ASSERT_TRUE(x11().focus(window->id));
    ASSERT_TRUE(x11().key("ctrl+shift+h"));
    const std::string chosen = wait(page_report("chosen"), 20s).string("text");
    EXPECT_EQ(chosen.rfind("orrery://menu {id: \"demo-hello\"} at ", 0), 0u) << chosen;
}

}  // namespace
