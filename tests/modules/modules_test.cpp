// The window, webview, path and image modules behind the command bridge, on
// the fake backend: what a page gets for each call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "orrery/app.hpp"
#include "runtime_fixture.hpp"

namespace orrery {
namespace {

using detail::BuilderAccess;
using testing::Caller;
using testing::FakeBackend;
using testing::grant_all;
using testing::invoke;
using testing::run_posted_tasks_until;
using testing::start_call;
using testing::window;

// The work area leaves out the top 30 of the 800 rows, so that a query that mixed up the monitor's
// area and its work area would give a different answer.
detail::MonitorInfo monitor(std::string name, std::int64_t x, std::int64_t width) {
    return {std::move(name), {{x, 0}, {width, 800}}, {{x, 30}, {width, 770}}, 1};
}

// Builds an application with the windows "main" and "second" on the fake backend. Tests prepare
// what the backend knows through the shared log, send a command with call() and compare the text
// of the answer.
class Modules : public ::testing::Test {
  protected:
    void SetUp() override {
        Context context;
        // Becomes the last part of the application's own folders; the path test below looks for it
        // at the end of the cache folder.
        context.config.identifier = "org.example.modules";
        context.config.app.windows = {window("main"), window("second")};
        context.config.build.frontend_dist = *Url::parse("https://app.example/");
        // Even with this policy the print test below expects a refusal by the ACL.
        context.access_policy = grant_all();
        // The backend moves into the application, so the test keeps its own reference to the log
        // to reach the fake windows afterwards.
        auto built =
            BuilderAccess::build(Builder(), std::move(context), std::make_unique<FakeBackend>(log));
        ASSERT_TRUE(built.has_value()) << built.error().message;
        app = std::move(*built);
        // This comes before the values below, because status() and geometry() look the windows up
        // in the log and throw if a label is not there.
        BuilderAccess::state(*app).ready();
        status().title = "Main title";
        // The inner and outer values all differ, so a command that read the wrong field would be
        // caught by its number.
        geometry().inner_size = {1280, 800};
        geometry().outer_size = {1282, 830};
        geometry().inner_position = {320, 140};
        geometry().outer_position = {319, 110};
        status().scale_factor = 2;
        status().resizable = true;
        status().maximizable = true;
    }

    // Returns a reference into the fake window, so that a test can set what the next query will
    // see.
    detail::WindowStatus& status(const std::string& label = "main") {
        return log->windows.at(label).window->window_status;
    }
    detail::WindowGeometry& geometry(const std::string& label = "main") {
        return log->windows.at(label).window->window_geometry;
    }

    // The answer's JSON text, "<N bytes>", or "error: <text>".
    std::string call(const std::string& identifier, const nlohmann::json& args = {},
                     std::vector<Bytes> buffers = {}, const std::string& from = "main") {
        // The whole answer is kept in last, because the returned text gives only the length of a
        // binary answer. When args is left out the command receives the JSON text null, not an
        // empty object.
        last = invoke(*log, Caller{.label = from}, identifier, args.dump(), std::move(buffers));
        return last.kind == Answer::Kind::Error ? "error: " + last.error
               : last.kind == Answer::Kind::Json
                   ? last.json.dump()
                   : "<" + std::to_string(last.bytes.size()) + " bytes>";
    }

    // Declared before app and so destroyed after it: the backend can still write to the log while
    // the application shuts down.
    std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
    std::unique_ptr<App> app;
    Answer last;
};

// One call made from "main" and the exact text expected from call().
struct Case {
    const char* identifier;
    const char* args;  // JSON
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.identifier << " " << c.args; }

// Modules is already a GoogleTest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class WindowQueries : public Modules, public ::testing::WithParamInterface<Case> {};

TEST_P(WindowQueries, AnswerFromTheWindowsStatus) {
    // The two monitors lie side by side, the left one over x 0 to 1279 and the right one over 1280
    // to 2559.
    log->monitors = {monitor("left", 0, 1280), monitor("right", 1280, 1280)};
    // The primary monitor is the second in the list, so answering with the first one would fail.
    log->primary_monitor = log->monitors[1];
    log->cursor = detail::PhysicalPoint{5, 6};
    log->theme = detail::Theme::Dark;
    // Only "main" is on a monitor; "second" has none, and current_monitor must answer null for it.
    log->windows.at("main").window->monitor = log->monitors[0];
    status("second").title = "Second";
    const Case& c = GetParam();
    EXPECT_EQ(call(c.identifier, nlohmann::json::parse(c.args)), c.expected);
}

// The answers are compared as text, which works because nlohmann::json writes object keys in
// alphabetical order. New fields have to be placed here in that order.
const char* left_json =
    R"({"name":"left","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":800,"width":1280},"workArea":{"position":{"x":0,"y":30},"size":{"height":770,"width":1280}}})";

// The points test the edges of the monitors: x 1280 already belongs to the right one and x 2560 to
// none. The point (1280, 0) lies above the work area, which starts at y 30, and must still be
// found, so the whole monitor counts. 1e300 fits no 64-bit integer and must answer null like a
// point far outside.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowQueries,
    ::testing::Values(
        Case{"plugin:window|title", "{}", R"("Main title")"},
        Case{"plugin:window|title", R"({"label":"second"})", R"("Second")"},
        Case{"plugin:window|title", R"({"label":"third"})", R"(error: window "third" not found)"},
        Case{"plugin:window|title", R"({"label":7})",
             R"(error: invalid argument "label" of command "title": expected a string)"},
        Case{"plugin:window|inner_size", "{}", R"({"height":800,"width":1280})"},
        Case{"plugin:window|outer_size", "{}", R"({"height":830,"width":1282})"},
        Case{"plugin:window|inner_position", "{}", R"({"x":320,"y":140})"},
        Case{"plugin:window|outer_position", "{}", R"({"x":319,"y":110})"},
        Case{"plugin:window|scale_factor", "{}", "2.0"},
        Case{"plugin:window|is_resizable", "{}", "true"},
        Case{"plugin:window|is_maximized", "{}", "false"},
        Case{"plugin:window|is_fullscreen", R"({"label":"second"})", "false"},
        Case{"plugin:window|is_minimized", R"({"label":"nope"})",
             R"(error: window "nope" not found)"},
        Case{"plugin:window|theme", "{}", R"("dark")"},
        Case{"plugin:window|cursor_position", "{}", R"({"x":5,"y":6})"},
        Case{"plugin:window|current_monitor", "{}", left_json},
        Case{"plugin:window|current_monitor", R"({"label":"second"})", "null"},
        Case{
            "plugin:window|primary_monitor", "{}",
            R"({"name":"right","position":{"x":1280,"y":0},"scaleFactor":1.0,"size":{"height":800,"width":1280},"workArea":{"position":{"x":1280,"y":30},"size":{"height":770,"width":1280}}})"},
        Case{"plugin:window|monitor_from_point", R"({"x":10,"y":799})", left_json},
        Case{
            "plugin:window|monitor_from_point", R"({"x":1280,"y":0})",
            R"({"name":"right","position":{"x":1280,"y":0},"scaleFactor":1.0,"size":{"height":800,"width":1280},"workArea":{"position":{"x":1280,"y":30},"size":{"height":770,"width":1280}}})"},
        Case{"plugin:window|monitor_from_point", R"({"x":2560,"y":0})", "null"},
        Case{"plugin:window|monitor_from_point", R"({"x":-1,"y":0})", "null"},
        Case{"plugin:window|monitor_from_point", R"({"x":1e300,"y":0})", "null"},
        Case{"plugin:window|monitor_from_point", R"({"x":10})",
             R"(error: missing argument "y" of command "monitor_from_point")"},
        Case{"plugin:window|get_all_windows", "{}", R"(["main","second"])"},
        Case{"plugin:window|activity_name", "{}",
             "error: activity_name is not supported on this platform"},
        Case{"plugin:window|scene_identifier", "{}",
             "error: scene_identifier is not supported on this platform"},
        Case{
            "plugin:webview|get_all_webviews", "{}",
            R"([{"label":"main","windowLabel":"main"},{"label":"second","windowLabel":"second"}])"},
        Case{"plugin:webview|internal_toggle_devtools", "{}", "null"},
        Case{"plugin:webview|webview_size", R"({"label":"gone"})",
             R"(error: web view "gone" not found)"}));

// Where the display system does not tell (Wayland), the position, pointer
// and minimized queries answer the backend's reason instead of a value; the
// other queries still answer.
TEST_F(Modules, QueriesTheDisplaySystemDoesNotAnswerFailWithItsReason) {
    // SetUp has already given the window positions, so this also checks that the reason wins over
    // a value that is present.
    geometry().position_unknown = "positions are not told";
    status().minimized_unknown = "minimized is not told";
    log->cursor.reset();
    log->cursor_unknown = "the pointer is not told";
    // The last three rows are queries with no reason set; they must go on answering with their
    // values.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"plugin:window|inner_position", "error: positions are not told"},
        {"plugin:window|outer_position", "error: positions are not told"},
        {"plugin:window|is_minimized", "error: minimized is not told"},
        {"plugin:window|cursor_position", "error: the pointer is not told"},
        {"plugin:window|inner_size", R"({"height":800,"width":1280})"},
        {"plugin:window|outer_size", R"({"height":830,"width":1282})"},
        {"plugin:window|is_maximized", "false"},
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(call(identifier), expected) << identifier;
    }
    // A window that is not there is still named as such.
    EXPECT_EQ(call("plugin:window|inner_position", {{"label", "nope"}}),
              R"(error: window "nope" not found)");
    // The label is checked before the reason, since minimized_unknown is set only on "main" and
    // says nothing about a window that does not exist.
    EXPECT_EQ(call("plugin:window|is_minimized", {{"label", "nope"}}),
              R"(error: window "nope" not found)");
}

// Parses the list instead of comparing its text, as the order of the monitors is what matters
// here.
TEST_F(Modules, AvailableMonitorsListsEveryMonitorInOrder) {
    log->monitors = {monitor("a", 0, 100), monitor("b", 100, 200)};
    const auto list = nlohmann::json::parse(call("plugin:window|available_monitors"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "a");
    EXPECT_EQ(list[1]["position"]["x"], 100);
    // Having no monitors is an empty list and not an error. The primary monitor was never set in
    // this test, so it answers null.
    log->monitors.clear();
    EXPECT_EQ(call("plugin:window|available_monitors"), "[]");
    EXPECT_EQ(call("plugin:window|primary_monitor"), "null");
}

// Pairs each command with the status field it should read, then sets one field at a time and asks
// all twelve commands. Two commands that read each other's field, or one that reads a constant,
// would show up among the 144 answers.
TEST_F(Modules, EveryStatusFlagReachesItsOwnCommand) {
    const std::vector<std::pair<const char*, bool detail::WindowStatus::*>> flags = {
        {"is_focused", &detail::WindowStatus::focused},
        {"is_visible", &detail::WindowStatus::visible},
        {"is_decorated", &detail::WindowStatus::decorated},
        {"is_resizable", &detail::WindowStatus::resizable},
        {"is_closable", &detail::WindowStatus::closable},
        {"is_minimizable", &detail::WindowStatus::minimizable},
        {"is_maximizable", &detail::WindowStatus::maximizable},
        {"is_maximized", &detail::WindowStatus::maximized},
        {"is_minimized", &detail::WindowStatus::minimized},
        {"is_fullscreen", &detail::WindowStatus::fullscreen},
        {"is_enabled", &detail::WindowStatus::enabled},
        {"is_always_on_top", &detail::WindowStatus::always_on_top}};
    for (const auto& [command, flag] : flags) {
        // Clears the flag of the round before, and in the first round those that SetUp turned on,
        // so that exactly one is true.
        for (const auto& [other, other_flag] : flags) status().*other_flag = false;
        status().*flag = true;
        for (const auto& [other, other_flag] : flags) {
            // other == command compares pointers. That is enough here because both come from the
            // same table, where an entry's pointer equals only itself.
            EXPECT_EQ(call(std::string("plugin:window|") + other),
                      other == command ? "true" : "false")
                << other << " with only " << command << " set";
        }
    }
}

TEST_F(Modules, ToggleMaximizeOnlyWhenResizableAndMaximizable) {
    struct Toggle {
        // requests lists what the fake window should be asked for: true is a request to maximize,
        // false one to restore, and an empty list means the window was left alone.
        bool resizable, maximizable, maximized;
        std::vector<bool> requests;
    };
    for (const Toggle& t : {Toggle{true, true, false, {true}}, Toggle{true, true, true, {false}},
                            Toggle{false, true, false, {}}, Toggle{true, false, false, {}}}) {
        auto& fake = *log->windows.at("main").window;
        // The rows share one window, so the requests of the row before have to be dropped first.
        fake.maximize_requests.clear();
        status().resizable = t.resizable;
        status().maximizable = t.maximizable;
        status().maximized = t.maximized;
        // The page gets null even when the window may not be maximized; only the request list
        // tells the cases apart.
        EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), "null");
        EXPECT_EQ(fake.maximize_requests, t.requests)
            << t.resizable << t.maximizable << t.maximized;
    }
    EXPECT_EQ(call("plugin:window|internal_toggle_maximize", {{"label", "x"}}),
              R"(error: window "x" not found)");
}

TEST_F(Modules, WebViewBoundsComeFromTheWebView) {
    log->windows.at("second").window->view.view_bounds = {{0, 48}, {1280, 752}};
    // No label is given and the call comes from "second", so the command falls back to the web
    // view that called.
    EXPECT_EQ(call("plugin:webview|webview_position", {}, {}, "second"), R"({"x":0,"y":48})");
    EXPECT_EQ(call("plugin:webview|webview_size", {{"label", "second"}}),
              R"({"height":752,"width":1280})");
    // The bounds of the web view in "main" were never set. The answer of 0 by 0 shows that the
    // size is not taken from the window, whose inner size is 1280 by 800.
    EXPECT_EQ(call("plugin:webview|webview_size"), R"({"height":0,"width":0})");
}

TEST_F(Modules, WindowPrintIsRoutedToTheBridgeInEveryDocument) {
    const auto& scripts = log->windows.at("main").document_scripts;
    // One script must hold both texts. The quotes are part of the search: with its opening quote,
    // 'print' cannot match inside 'plugin:webview|print', so the second search has to find a place
    // of its own.
    const auto print = std::find_if(scripts.begin(), scripts.end(), [](const std::string& s) {
        return s.find("'plugin:webview|print'") != std::string::npos &&
               s.find("'print'") != std::string::npos;
    });
    EXPECT_NE(print, scripts.end());
    EXPECT_EQ(call("plugin:webview|print"),
              "error: Command plugin:webview|print not allowed by ACL");
}

// --- path ---------------------------------------------------------------------------------

TEST_F(Modules, PathCommandsCheckTheirArguments) {
    // Each path command is called through the bridge, so these lines check how arguments are read
    // and errors worded as well as the result.
    EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b.txt"}}), R"("b.txt")");
    // A leading dot starts a hidden file's name and not an extension, so the result is empty.
    EXPECT_EQ(call("plugin:path|extname", {{"path", ".bashrc"}}), R"("")");
    EXPECT_EQ(call("plugin:path|is_absolute", {{"path", "/x"}}), "true");
    // The ".." cancels the "a" before it: a/../b is reduced to b.
    EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", "..", "b"}}}), R"("b")");
    EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", 1}}}),
              R"(error: invalid argument "paths" of command "join": expected an array of strings)");
    // The first path is absolute and so is the start of the result; the slash at the end of the
    // last one is dropped.
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/r", "x/"}}}), R"("/r/x")");
    // A NUL would cut the path short where it becomes a C string.
    EXPECT_EQ(
        call("plugin:path|resolve", {{"paths", {"/r", std::string("x\0y", 3)}}}),
        R"(error: invalid argument "paths" of command "resolve": a text contains a NUL character)");
    EXPECT_EQ(
        call("plugin:path|basename", {{"path", std::string("/a/ok.png\0.txt", 15)}}),
        R"(error: invalid argument "path" of command "basename": the text contains a NUL character)");
    EXPECT_EQ(
        call("plugin:path|resolve_directory", {{"directory", std::string("home\0x", 6)}}),
        R"(error: invalid argument "directory" of command "resolve_directory": the text contains a NUL character)");
    EXPECT_EQ(call("plugin:path|normalize", {}),
              R"(error: missing argument "path" of command "normalize")");
    // The extra path is joined to the folder but may not climb out of it, and ".." as its first
    // step would.
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "appCache"}, {"path", "../x"}}),
              "error: path leaves the folder");
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "nowhere"}}),
              R"(error: unknown directory "nowhere")");
    // Where the cache folder lies depends on the user running the test, so only its end is
    // compared. The quote before the closing bracket ends the JSON text.
    const std::string cache = call("plugin:path|resolve_directory", {{"directory", "appCache"}});
    EXPECT_TRUE(cache.ends_with(R"(/org.example.modules")")) << cache;
}

// --- image --------------------------------------------------------------------------------

TEST_F(Modules, ImagesAreResourcesOfTheCallingWebView) {
    Bytes pixels(2 * 3 * 4);
    // Every one of the 24 bytes is different, so an image that came back with its bytes in another
    // order would not pass.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    // The object with __orrery_bytes__ stands for a buffer sent beside the JSON, here the one at
    // index 0. The answer is the resource id, and a web view's ids start at 1.
    const std::string rid =
        call("plugin:image|new", {{"rgba", {{"__orrery_bytes__", 0}}}, {"width", 2}, {"height", 3}},
             {pixels});
    ASSERT_EQ(rid, "1");
    EXPECT_EQ(call("plugin:image|size", {{"rid", 1}}), R"({"height":3,"width":2})");
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", 1}}), "<24 bytes>");
    // call() returned only the length, so the content is taken from the answer it kept.
    EXPECT_EQ(last.bytes, pixels);
    // Another web view's pages do not see it.
    EXPECT_EQ(call("plugin:image|size", {{"rid", 1}}, {}, "second"),
              "error: no image with resource id 1");
    // Closing removes the resource from the table, and using its id afterwards gives the same
    // error as an id that never existed.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 1}}), "null");
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", 1}}), "error: no image with resource id 1");
    EXPECT_EQ(call("plugin:image|new",
                   {{"rgba", {{"__orrery_bytes__", 0}}}, {"width", 0}, {"height", 3}}, {pixels}),
              "error: an image must be at least 1 pixel wide and high");
    // 3 by 3 pixels need 9 * 4 = 36 bytes, while the buffer holds the 24 of a 2 by 3 image.
    EXPECT_EQ(call("plugin:image|new",
                   {{"rgba", {{"__orrery_bytes__", 0}}}, {"width", 3}, {"height", 3}}, {pixels}),
              "error: an RGBA image of 3 by 3 pixels needs 36 bytes, not 24");
}

// An image goes, with its memory, when the document that made it goes; the
// images of the web view's other documents stay.
TEST_F(Modules, ImagesGoWithTheDocumentThatMadeThem) {
    const Bytes pixels(4 * 4 * 4, 7);
    // Uses invoke directly because call() has no parameter for the document that sends the call.
    const auto make = [&](std::uint64_t document) {
        const Answer made =
            invoke(*log, Caller{.document = document}, "plugin:image|new",
                   R"({"rgba": {"__orrery_bytes__": 0}, "width": 4, "height": 4})", {pixels});
        EXPECT_EQ(made.kind, Answer::Kind::Json) << made.error;
        return made.json.get<std::uint32_t>();
    };
    const auto size = [&](std::uint64_t document, std::uint32_t rid) {
        const Answer answer = invoke(*log, Caller{.document = document}, "plugin:image|size",
                                     nlohmann::json{{"rid", rid}}.dump());
        return answer.kind == Answer::Kind::Error ? answer.error : answer.json.dump();
    };
    const auto gone = make(1);
    const auto kept = make(2);
    // The images of both documents are in the one table of their web view, so it holds 2 * 64 =
    // 128 bytes before the first document goes.
    const ResourceTable& table = BuilderAccess::state(*app).find_webview("main")->resources;
    EXPECT_EQ(table.held_bytes(), 2 * pixels.size());

    // Reports document 1 as gone the way the backend would, without closing the window or the web
    // view.
    log->windows.at("main").webview_events->on_documents_gone(std::vector<std::uint64_t>{1});
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.held_bytes(), pixels.size());
    // Both ids are asked for from document 2, which still exists, so the error is about the
    // missing image and not about the caller.
    EXPECT_EQ(size(2, gone), "no image with resource id " + std::to_string(gone));
    EXPECT_EQ(size(2, kept), R"({"height":4,"width":4})");
}

// A PNG that has its header and end but no pixel data. The width lies at bytes 16 to 19 and the
// height at 20 to 23, which the fake decoder below relies on.
Bytes png_header(std::uint32_t w, std::uint32_t h) {
    Bytes d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h}) {
        for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(v >> s));
    }
    d.insert(d.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return d;
}

// Adds a decoder that counts its calls and a temporary folder. The count lets a test show that a
// refused image was never given to the decoder.
class ImageFiles : public Modules {
  protected:
    void SetUp() override {
        Modules::SetUp();
        // The fake decoder makes a grey image of the size the header promised.
        log->decode = [this](std::span<const std::uint8_t> bytes, std::string_view format,
                             std::uint64_t pixels) -> std::expected<Image, Error> {
            // Counted before anything else, so a decode that goes wrong is still seen by the
            // tests.
            ++decoded;
            // Puts the width together from the header's big-endian bytes; the height follows from
            // the promised pixel count, as in 8 pixels / 4 wide = 2. The width cannot be 0 here,
            // because the header check refuses such an image before decoding.
            const std::uint32_t w =
                (std::uint32_t{bytes[16]} << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
            EXPECT_EQ(format, "png");
            return Image::from_rgba(w, static_cast<std::uint32_t>(pixels / w),
                                    Bytes(static_cast<std::size_t>(pixels) * 4, 128));
        };
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() /
              ("orrery-image-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The stream is a temporary and closes at the end of its statement, so the file is complete by
    // the time its path is returned.
    std::string write(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    }

    int decoded = 0;
    std::filesystem::path dir;
};

TEST_F(ImageFiles, FromBytesChecksTheHeaderBeforeDecoding) {
    EXPECT_EQ(
        call("plugin:image|from_bytes", {{"bytes", {{"__orrery_bytes__", 0}}}}, {png_header(4, 2)}),
        "1");
    EXPECT_EQ(call("plugin:image|size", {{"rid", 1}}), R"({"height":2,"width":4})");
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(call("plugin:image|from_bytes", {{"bytes", {{"__orrery_bytes__", 0}}}},
                   {png_header(100000, 100000)}),
              "error: an image of 100000 by 100000 pixels is larger than 67108864 pixels");
    EXPECT_EQ(
        call("plugin:image|from_bytes", {{"bytes", {{"__orrery_bytes__", 0}}}}, {Bytes{'h', 'i'}}),
        "error: not an image in a format this program reads (PNG, JPEG, GIF, BMP, ICO)");
    EXPECT_EQ(
        call("plugin:image|from_bytes", {{"bytes", "not bytes"}}),
        R"(error: invalid argument "bytes" of command "from_bytes": expected an ArrayBuffer or a typed array)");
    // Still 1: the oversized header, the unknown format and the argument of the wrong type were
    // all turned away before the decoder.
    EXPECT_EQ(decoded, 1);
}

// Past the web view's bound on its images (512 MiB: two 64 Mpx images),
// from_bytes and from_path are refused before anything is decoded.
TEST_F(ImageFiles, PastTheImageBoundNothingIsDecoded) {
    // Only the header claims this size. Each decoded image takes 8192 * 8192 * 4 bytes, which is
    // 256 MiB, so two of them reach the bound exactly and are still allowed.
    const Bytes big = png_header(8192, 8192);
    const std::string path = write("big.png", big);
    const std::string full =
        "the images of this web view would hold more than 512 MiB: close some first";
    const auto from_bytes = [&](const Bytes& bytes) {
        return call("plugin:image|from_bytes", {{"bytes", {{"__orrery_bytes__", 0}}}}, {bytes});
    };
    const auto from_path = [&] { return call("plugin:image|from_path", {{"path", path}}); };
    EXPECT_EQ(from_bytes(big), "1");
    EXPECT_EQ(from_path(), "2");
    EXPECT_EQ(decoded, 2);
    EXPECT_EQ(from_bytes(big), "error: " + full);
    // With the bound reached there is no room even for the 4 bytes of a single pixel.
    EXPECT_EQ(from_bytes(png_header(1, 1)), "error: " + full);
    // The same refusal, but from_path puts the path in front of it.
    EXPECT_EQ(from_path(), "error: cannot read an image from \"" + path + "\": " + full);
    EXPECT_EQ(decoded, 2);
    // Closing one image gives back its 256 MiB, so the next one fits. It gets id 3, as the id of
    // the closed image is not used again.
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 1}}), "null");
    EXPECT_EQ(from_bytes(big), "3");
    EXPECT_EQ(decoded, 3);
}

TEST_F(ImageFiles, FromPathOpensOnlyRegularImageFiles) {
    const std::string image = write("a.png", png_header(3, 3));
    const std::string secret = write("secret.txt", Bytes{'s', 'e', 'c', 'r', 'e', 't'});
    const std::string fifo = (dir / "fifo").string();
    // Nothing writes to this pipe. Opening it for reading in the ordinary way would block, so a
    // command that did not guard against that would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a regular file and is expected to be followed, so what counts is the kind
    // of file at its end.
    std::filesystem::create_symlink(image, dir / "link.png");
    struct PathCase {
        std::string path;
        std::string expected;
    };
    // The rows run in order, and the two that succeed take the ids 1 and 2, so a new good file
    // must be added with the next id. /dev/zero never ends, so reading it until the end would not
    // return.
    for (const PathCase& c : std::vector<PathCase>{
             {image, "1"},
             {(dir / "link.png").string(), "2"},
             {dir.string(),
              "error: cannot read an image from \"" + dir.string() + "\": not a regular file"},
             {fifo, "error: cannot read an image from \"" + fifo + "\": not a regular file"},
             {"/dev/zero", "error: cannot read an image from \"/dev/zero\": not a regular file"},
             {secret, "error: cannot read an image from \"" + secret +
                          "\": not an image in a format this program reads (PNG, JPEG, GIF, "
                          "BMP, ICO)"},
             {(dir / "missing.png").string(), "error: cannot read an image from \"" +
                                                  (dir / "missing.png").string() +
                                                  "\": No such file or directory"},
             {"a.png", "error: cannot read an image from \"a.png\": the path is not absolute"},
         }) {
        EXPECT_EQ(call("plugin:image|from_path", {{"path", c.path}}), c.expected) << c.path;
    }
    // One decode for the file and one for the link; the text file was refused by its content
    // without reaching the decoder.
    EXPECT_EQ(decoded, 2);
}

// A decoder that waits until the test lets it finish, so that the test can
// act while an image decodes.
class SlowImages : public ImageFiles {
  protected:
    void SetUp() override {
        ImageFiles::SetUp();
        // Replaces the counting decoder that ImageFiles::SetUp installed, so it has to come after
        // that call.
        log->decode = [this](std::span<const std::uint8_t>, std::string_view,
                             std::uint64_t) -> std::expected<Image, Error> {
            std::unique_lock lock(mutex);
            ++started;
            changed.notify_all();
            // released works like a stock of permits: each decode waits for one and takes it. The
            // condition is checked before waiting, so a release that came earlier is not lost.
            changed.wait(lock, [this] { return released > 0; });
            --released;
            decoder_thread = std::this_thread::get_id();
            auto image = Image::from_rgba(2, 2, Bytes(16, 1));
            // Only a weak reference is kept, so the list does not hold the pixels and expired()
            // tells when the last owner has let them go.
            made.push_back(image->shared_rgba());
            return image;
        };
    }
    void TearDown() override {
        // Gives enough permits for any decode that is still blocked; otherwise resetting the
        // application on the next line would wait for it without end.
        release(100);  // nothing waits for ever
        app.reset();   // its decoding thread uses this fixture's members
        ImageFiles::TearDown();
    }

    // Sends the call without waiting for it. The optional stays empty until the answer arrives, so
    // a test can check that a call is still open.
    std::shared_ptr<std::optional<Answer>> start(const Caller& caller = {}) {
        return start_call(*log, caller, "plugin:image|from_bytes",
                          R"({"bytes":{"__orrery_bytes__":0}})", {png_header(2, 2)});
    }
    void release(int count) {
        const std::lock_guard lock(mutex);
        released += count;
        changed.notify_all();
    }
    // started counts all decodes since the fixture was set up, not those running now, so count has
    // to be a running total. After 30 seconds the result is false and the test fails instead of
    // hanging.
    bool wait_started(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return started >= count; });
    }
    std::size_t resources(const std::string& label = "main") {
        // find_webview is dereferenced unchecked, so the label must belong to a web view that
        // still exists.
        return BuilderAccess::state(*app).find_webview(label)->resources.size();
    }
    // Every decoded image was released.
    bool all_released() {
        const std::lock_guard lock(mutex);
        // This also holds when nothing was decoded, since the list is empty then.
        return std::ranges::all_of(made, [](const auto& pixels) { return pixels.expired(); });
    }

    // Guards the members below, which the decoding thread changes while the test reads them.
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
    std::thread::id decoder_thread;
    std::vector<std::weak_ptr<const Image::Pixels>> made;
};

TEST_F(SlowImages, DecodeOffTheMainThreadWhileItAnswersOtherCalls) {
    const auto answer = start();
    // From here the decoder is blocked until release(), so the call cannot have been answered when
    // the next line looks.
    ASSERT_TRUE(wait_started(1));
    EXPECT_FALSE(answer->has_value());
    // The main thread answers while the image decodes.
    EXPECT_EQ(call("plugin:image|size", {{"rid", 1}}), "error: no image with resource id 1");
    // A path command has nothing to do with images, so its answer shows that the main thread
    // itself is free.
    EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b.png"}}), R"("b.png")");
    release(1);
    // The decoding thread posts its result to the main thread; the answer appears only once the
    // posted tasks are run here.
    ASSERT_TRUE(run_posted_tasks_until(*log, [&] { return answer->has_value(); }));
    ASSERT_EQ((*answer)->kind, Answer::Kind::Json) << (*answer)->error;
    EXPECT_EQ((*answer)->json, 1);
    EXPECT_NE(decoder_thread, std::this_thread::get_id());
    EXPECT_EQ(call("plugin:image|size", {{"rid", 1}}), R"({"height":2,"width":2})");
}

TEST_F(SlowImages, AWebViewDecodesAtMostSixteenImagesAtATime) {
    std::vector<std::shared_ptr<std::optional<Answer>>> answers;
    // No permit has been given, so none of these can finish. Calls whose decode still waits for
    // its turn count towards the limit like the one that runs.
    for (int i = 0; i < 16; ++i) answers.push_back(start());
    EXPECT_EQ(
        call("plugin:image|from_bytes", {{"bytes", {{"__orrery_bytes__", 0}}}}, {png_header(2, 2)}),
        "error: the web view is decoding 16 images already: wait for one to finish");
    // The file does not exist, but the error is about the count: the limit is checked before the
    // path is opened.
    EXPECT_EQ(call("plugin:image|from_path", {{"path", "/nowhere.png"}}),
              "error: the web view is decoding 16 images already: wait for one to finish");
    // Another web view has its own count.
    const auto other = start(Caller{.label = "second"});
    // One permit for each of the 16 calls of "main" and one for the call of "second".
    release(17);
    ASSERT_TRUE(run_posted_tasks_until(*log, [&] {
        return other->has_value() &&
               std::ranges::all_of(answers, [](const auto& a) { return a->has_value(); });
    }));
    for (const auto& answer : answers) EXPECT_EQ((*answer)->kind, Answer::Kind::Json);
    EXPECT_EQ((*other)->kind, Answer::Kind::Json);
    EXPECT_EQ(resources(), 16u);
    // Finished decodes no longer count.
    release(1);
    // The permit was given beforehand, because call() returns only with the answer and could not
    // release the decoder itself. The id follows the 16 images already stored.
    EXPECT_EQ(
        call("plugin:image|from_bytes", {{"bytes", {{"__orrery_bytes__", 0}}}}, {png_header(2, 2)}),
        "17");
}

// A document that goes while its image decodes gets no image: the call is
// refused at once, a decode that has not started never runs, and the one
// that runs is dropped when it ends.
TEST_F(SlowImages, ADocumentThatGoesWhileItsImageDecodesGetsNoImage) {
    // One way for a document to disappear, with the window it is tried on; go tells the
    // application about it through the fake backend's events.
    struct GoneCase {
        std::string name;
        std::string label;
        std::function<void(FakeBackend::Log&, std::uint64_t document)> go;
    };
    const std::vector<GoneCase> cases = {
        {"navigation", "main",
         [](FakeBackend::Log& t, std::uint64_t document) {
             const std::uint64_t gone[] = {document};
             t.windows.at("main").webview_events->on_documents_gone(gone);
         }},
        {"content process ended", "main",
         [](FakeBackend::Log& t, std::uint64_t) {
             t.windows.at("main").webview_events->on_web_process_terminated();
         }},
        {"window destroyed", "second",
         [](FakeBackend::Log& t, std::uint64_t) {
             t.windows.at("second").window_events->on_destroyed();
         }},
    };
    // The number of decodes that should have started so far, compared with the real number at the
    // end to show that a dropped call never reached the decoder.
    int decodes = 0;
    const std::string gone_text = "the document that asked for the image is gone";
    // Each case's documents are new: a call of a document already gone is
    // refused before its decode starts.
    std::uint64_t document = 10;
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Navigation takes away only the document that is named; the end of the content process or
        // of the window takes away all documents of the web view.
        const bool all_gone = c.name != "navigation";
        const std::uint64_t going = ++document;
        const auto running = start(Caller{.label = c.label, .document = going});
        const auto waiting = start(Caller{.label = c.label, .document = going});
        // One image is decoded at a time, so the first call is now blocked in the decoder while
        // the second is still in the queue.
        ASSERT_TRUE(wait_started(++decodes));
        // Another document of the web view keeps its call unless all go.
        const auto other = start(Caller{.label = c.label, .document = ++document});
        std::size_t first = 0;
        {
            const std::lock_guard lock(mutex);
            // The decoder is blocked, so nothing can be added to made until release(); this is the
            // index where the image of the running call will appear.
            first = made.size();
        }
        c.go(*log, going);
        for (const auto& answer : {running, waiting}) {
            // No posted task has been run and no permit given yet, so these answers must have come
            // from the event itself.
            ASSERT_TRUE(answer->has_value());
            EXPECT_EQ((*answer)->error, gone_text);
        }
        EXPECT_EQ(other->has_value(), all_gone);
        // After a navigation the running call and the surviving one each need a permit; otherwise
        // only the running call does. The queued call must never take one, which the final check
        // of released confirms.
        release(all_gone ? 1 : 2);
        // Until the image of the gone document was made and dropped.
        ASSERT_TRUE(run_posted_tasks_until(*log, [&] {
            const std::lock_guard lock(mutex);
            // The image has to be made and then let go, and only after that may the table be
            // checked; the lock is needed because the decoding thread adds to the list.
            return made.size() > first && made[first].expired() && other->has_value();
        }));
        if (all_gone) {
            EXPECT_EQ((*other)->error, gone_text);
        } else {
            // The surviving call has been decoded too, so the total that the next case waits for
            // goes up by one.
            ++decodes;
            ASSERT_EQ((*other)->kind, Answer::Kind::Json) << (*other)->error;
            // The first id of the web view, so the dropped images did not use up any.
            EXPECT_EQ((*other)->json, 1);
        }
        // Only the image of the document that stayed was added.
        if (log->windows.contains(c.label)) {
            // Asked only while the window is still in the log. After the content process ended the
            // table is empty, so the image kept by the navigation case has gone as well.
            EXPECT_EQ(resources(c.label), all_gone ? 0u : 1u);
        }
    }
    const std::lock_guard lock(mutex);
    // Two decodes for the navigation and one for each of the other cases: 4 starts and 4 permits,
    // with none left over.
    EXPECT_EQ(started, decodes);
    EXPECT_EQ(released, 0);
}

// An application that ends while an image decodes waits for it, and the
// call is answered why.
TEST_F(SlowImages, AnApplicationThatEndsWhileAnImageDecodesAnswersTheCall) {
    const auto running = start();
    const auto waiting = start();
    ASSERT_TRUE(wait_started(1));
    // Ending the application blocks this thread until the running decode is done, so the permit
    // has to come from another thread. Only one is given: if the waiting call were decoded too,
    // the shutdown would never return.
    std::thread finisher([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release(1);
    });
    app.reset();
    // Joined before the checks, since the thread uses this fixture and a thread that is destroyed
    // unjoined ends the program.
    finisher.join();
    for (const auto& answer : {running, waiting}) {
        ASSERT_TRUE(answer->has_value());
        // Both calls get the same reason, although the decode of the first one ran to its end.
        EXPECT_EQ((*answer)->error, "the program is ending");
    }
    // The finished image had nobody left to receive it and must not stay in memory.
    EXPECT_TRUE(all_released());
}

}  // namespace
}  // namespace orrery
