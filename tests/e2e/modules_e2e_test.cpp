// The window, webview, path and image modules in the shell binary as built:
// pages of the production host call window.__ORRERY__.invoke and report what
// they got; the test compares it with what X says about the window. A small
// window manager (openbox) runs where a command depends on one.

// The fixture (with GoogleTest) before Xlib, whose macros (None) would break it.
#include <e2e/fixture.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/shell_under_test.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::Report;
using nlohmann::json;

constexpr auto startup = e2e::shell_startup;

json ok(json value) { return json::array({"ok", std::move(value)}); }
json err(std::string text) { return json::array({"err", std::move(text)}); }

class Modules : public e2e::ShellTest {
  protected:
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        site().serve_directory(hosts().production, fixtures() / "modules");
    }

    json results() { return wait(e2e::page_report("results")).json.at("results"); }

    e2e::WindowInfo window() {
        auto found = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
        if (!found) throw std::runtime_error(found.error());
        return *found;
    }
};

// Sends an EWMH _NET_WM_STATE request about `window`, as a pager would.
void request_state(const std::string& display_name, unsigned long window, const char* state,
                   bool add) {
    Display* display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state, False));
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

void iconify(const std::string& display_name, unsigned long window) {
    Display* display = XOpenDisplay(display_name.c_str());
    ASSERT_NE(display, nullptr);
    XIconifyWindow(display, window, DefaultScreen(display));
    XFlush(display);
    XCloseDisplay(display);
}

TEST_F(Modules, EveryQueryAnswersWhatXSaysAboutTheWindow) {
    start_at("/queries.html");
    const json r = results();
    const e2e::WindowInfo info = window();
    const e2e::Size screen = x11().screen_size();

    // 1280×800, centred on the screen; without a window manager there is no
    // frame, so the outer and inner rectangles are the same.
    EXPECT_EQ(r.at("inner_size"), ok({{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(r.at("outer_size"), ok({{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(info.geometry.width, 1280);
    EXPECT_EQ(info.geometry.height, 800);
    EXPECT_EQ(info.geometry.x, (screen.width - 1280) / 2);
    EXPECT_EQ(info.geometry.y, (screen.height - 800) / 2);
    const json position{{"x", info.geometry.x}, {"y", info.geometry.y}};
    EXPECT_EQ(r.at("inner_position"), ok(position));
    EXPECT_EQ(r.at("outer_position"), ok(position));
    EXPECT_EQ(r.at("title"), ok(info.title));
    EXPECT_EQ(r.at("scale_factor"), ok(1.0));
    for (const char* flag : {"is_visible", "is_decorated", "is_resizable", "is_closable",
                             "is_minimizable", "is_maximizable", "is_enabled"}) {
        EXPECT_EQ(r.at(flag), ok(true)) << flag;
    }
    for (const char* flag : {"is_maximized", "is_minimized", "is_fullscreen", "is_always_on_top"}) {
        EXPECT_EQ(r.at(flag), ok(false)) << flag;
    }
    EXPECT_EQ(r.at("is_focused").at(0), "ok");
    EXPECT_EQ(r.at("theme"), ok("light"));
    ASSERT_EQ(r.at("cursor_position").at(0), "ok") << r.at("cursor_position");
    EXPECT_TRUE(r.at("cursor_position").at(1).at("x").is_number_integer());

    // Xvfb's one screen is one monitor.
    const json& screen_monitor = r.at("available_monitors").at(1).at(0);
    EXPECT_EQ(r.at("available_monitors").at(1).size(), 1u);
    EXPECT_EQ(screen_monitor.at("size"),
              json({{"width", screen.width}, {"height", screen.height}}));
    EXPECT_EQ(screen_monitor.at("position"), json({{"x", 0}, {"y", 0}}));
    EXPECT_EQ(screen_monitor.at("workArea").at("size"), screen_monitor.at("size"));
    EXPECT_EQ(screen_monitor.at("scaleFactor"), 1.0);
    EXPECT_EQ(r.at("current_monitor"), ok(screen_monitor));
    EXPECT_EQ(r.at("primary_monitor"), ok(screen_monitor));
    EXPECT_EQ(r.at("monitor_inside"), ok(screen_monitor));
    EXPECT_EQ(r.at("monitor_outside"), ok(nullptr));

    EXPECT_EQ(r.at("get_all_windows"), ok(json::array({"main"})));
    EXPECT_EQ(r.at("activity_name"), err("activity_name is not supported on this platform"));
    EXPECT_EQ(r.at("scene_identifier"), err("scene_identifier is not supported on this platform"));
    EXPECT_EQ(r.at("unknown_window"), err("window \"nowhere\" not found"));

    EXPECT_EQ(r.at("get_all_webviews"),
              ok(json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
    // The web view fills the client area below whatever sits above it.
    ASSERT_EQ(r.at("webview_position").at(0), "ok");
    ASSERT_EQ(r.at("webview_size").at(0), "ok");
    const json& at = r.at("webview_position").at(1);
    const json& size = r.at("webview_size").at(1);
    EXPECT_EQ(at.at("x"), 0);
    EXPECT_EQ(size.at("width"), 1280);
    EXPECT_EQ(at.at("y").get<int>() + size.at("height").get<int>(), 800);
    EXPECT_EQ(r.at("internal_toggle_devtools"), ok(nullptr));
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1) << "no inspector window opens";

    EXPECT_EQ(r.at("basename"), ok("c.tar.gz"));
    EXPECT_EQ(r.at("dirname"), ok("/a/b"));
    EXPECT_EQ(r.at("extname"), ok(".c"));
    EXPECT_EQ(r.at("extname_hidden"), ok(""));
    EXPECT_EQ(r.at("is_absolute"), ok(false));
    EXPECT_EQ(r.at("join"), ok("a/c/d/"));
    EXPECT_EQ(r.at("normalize"), ok("/a/b"));
    EXPECT_EQ(r.at("resolve"), ok("/base/z"));
    EXPECT_EQ(r.at("app_data"),
              ok((home().data() / "com.vorpeldovuva.desktop/db/main.sqlite").string()));
    EXPECT_EQ(r.at("home"), ok(home().path().string()));
    EXPECT_EQ(r.at("escape"), err("path leaves the folder"));
    EXPECT_FALSE(std::filesystem::exists(home().data() / "com.vorpeldovuva.desktop/db"))
        << "resolving a folder creates nothing";

    EXPECT_EQ(r.at("print"), err("Command plugin:webview|print not allowed by ACL"));
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1) << "no print dialog opens";
}

// With GDK_SCALE=2 a logical pixel is two of X's: sizes and positions are
// still what X reports.
TEST_F(Modules, AScaledDisplayIsMeasuredInPhysicalPixels) {
    e2e::Environment environment = this->environment();
    environment.set("GDK_SCALE", "2");
    start_at("/queries.html", std::move(environment));
    const json r = results();
    const e2e::WindowInfo info = window();
    const e2e::Size screen = x11().screen_size();
    EXPECT_EQ(r.at("scale_factor"), ok(2.0));
    EXPECT_EQ(r.at("inner_size"), ok({{"width", 2560}, {"height", 1600}}));
    EXPECT_EQ(info.geometry.width, 2560);
    EXPECT_EQ(info.geometry.height, 1600);
    EXPECT_EQ(r.at("inner_position"), ok({{"x", info.geometry.x}, {"y", info.geometry.y}}));
    const json& monitor = r.at("available_monitors").at(1).at(0);
    EXPECT_EQ(monitor.at("size"), json({{"width", screen.width}, {"height", screen.height}}));
    EXPECT_EQ(monitor.at("scaleFactor"), 2.0);
    EXPECT_EQ(r.at("webview_size").at(1).at("width"), 2560);
}

struct ThemeCase {
    const char* name;
    const char* settings;   // ~/.config/gtk-3.0/settings.ini, [Settings] section
    const char* gtk_theme;  // GTK_THEME, or null
    const char* expected;
};

void PrintTo(const ThemeCase& c, std::ostream* out) { *out << c.name; }

class ModulesTheme : public Modules, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(ModulesTheme, FollowsTheUsersGtkSettings) {
    const ThemeCase& c = GetParam();
    std::filesystem::create_directories(home().config() / "gtk-3.0");
    std::ofstream(home().config() / "gtk-3.0/settings.ini") << "[Settings]\n" << c.settings;
    e2e::Environment environment = this->environment();
    if (c.gtk_theme != nullptr) environment.set("GTK_THEME", c.gtk_theme);
    start_at("/queries.html", std::move(environment));
    EXPECT_EQ(results().at("theme"), ok(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModulesTheme,
    ::testing::Values(ThemeCase{"PreferDark", "gtk-application-prefer-dark-theme=1\n", nullptr,
                                "dark"},
                      ThemeCase{"DarkThemeName", "gtk-theme-name=Adwaita-dark\n", nullptr, "dark"},
                      ThemeCase{"LightThemeName", "gtk-theme-name=Adwaita\n", nullptr, "light"},
                      ThemeCase{"GtkThemeVariable", "", "Adwaita:dark", "dark"},
                      ThemeCase{"GtkThemeVariableWins", "gtk-application-prefer-dark-theme=1\n",
                                "Adwaita", "light"}));

TEST_F(Modules, StateFollowsTheWindowManager) {
    start_window_manager();
    if (HasFatalFailure()) return;
    start_at("/watch.html?toggle=1");
    const auto state = [](std::string key, json value) {
        return [key = std::move(key), value = std::move(value)](const Report& r) {
            return r.string("kind") == "state" && r.json.at("state").at(key) == value;
        };
    };
    // The page maximizes the window through internal_toggle_maximize, the
    // window manager does it, and the page restores it the same way.
    const Report maximized = wait(state("is_maximized", true));
    const e2e::Size screen = x11().screen_size();
    EXPECT_EQ(maximized.json.at("state").at("outer_size").at("width"), screen.width);
    const Report restored = wait([](const Report& r) {
        return r.string("kind") == "state" && r.json.at("step") == "done" &&
               r.json.at("state").at("is_maximized") == false;
    });
    const json& s = restored.json.at("state");
    EXPECT_EQ(s.at("inner_size"), json({{"width", 1280}, {"height", 800}}));
    // The window manager's frame: larger than the client area and around it.
    EXPECT_GT(s.at("outer_size").at("height").get<int>(), 800);
    EXPECT_LE(s.at("outer_position").at("y").get<int>(), s.at("inner_position").at("y").get<int>());
    EXPECT_LT(s.at("outer_position").at("y").get<int>(), s.at("inner_position").at("y").get<int>());

    const e2e::WindowInfo info = window();
    request_state(xvfb().display(), info.id, "_NET_WM_STATE_FULLSCREEN", true);
    const Report fullscreen = wait(state("is_fullscreen", true));
    EXPECT_EQ(fullscreen.json.at("state").at("inner_size"),
              json({{"width", screen.width}, {"height", screen.height}}));
    request_state(xvfb().display(), info.id, "_NET_WM_STATE_FULLSCREEN", false);
    wait(state("is_fullscreen", false));

    iconify(xvfb().display(), info.id);
    const Report minimized = wait(state("is_minimized", true));
    EXPECT_EQ(minimized.json.at("state").at("is_visible"), true);
}

TEST_F(Modules, ImagesRoundTripAndBadInputIsRefused) {
    // A 7×4 PNG in the home folder, for from_path.
    const std::filesystem::path file = home().path() / "picture.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 4);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);

    start_at("/image.html?path=" + file.string());
    const json r = results();
    EXPECT_EQ(r.at("size"), ok({{"width", 5}, {"height", 3}}));
    EXPECT_EQ(r.at("rgba_is_bytes"), true);
    EXPECT_EQ(r.at("rgba_matches"), true);
    EXPECT_EQ(r.at("close"), ok(nullptr));
    ASSERT_EQ(r.at("after_close").at(0), "err");
    EXPECT_TRUE(
        r.at("after_close").at(1).get<std::string>().starts_with("no image with resource id"))
        << r.at("after_close");
    EXPECT_EQ(r.at("new_rgba"), json::array({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(r.at("new_wrong_length"), err("an RGBA image of 2 by 1 pixels needs 8 bytes, not 7"));
    EXPECT_EQ(r.at("not_an_image"),
              err("not an image in a format this program reads (PNG, JPEG, GIF, BMP, ICO)"));
    ASSERT_EQ(r.at("truncated").at(0), "err");
    EXPECT_EQ(r.at("directory"), err("cannot read an image from \"/etc\": not a regular file"));
    EXPECT_EQ(r.at("device"), err("cannot read an image from \"/dev/zero\": not a regular file"));
    EXPECT_EQ(r.at("text_file"),
              err("cannot read an image from \"/etc/hosts\": not an image in a format this "
                  "program reads (PNG, JPEG, GIF, BMP, ICO)"));
    EXPECT_EQ(r.at("from_path"), ok({{"width", 7}, {"height", 4}}));
}

// Calls that once crashed the shell (a pop-up position past int) or held
// its main thread for minutes (a 2^24-fold shared submenu, 4000 path parts
// of 2 KiB): each is answered, refused where it goes past a bound, and a
// control call made while it runs is answered within a bound.
// plugin:app|register_listener delivers events emitted to every listener to
// the page's callback until remove_listener removes it; a listener removed
// already, and a name that is not an event name, are refused.
TEST_F(Modules, AppListenersHearEventsUntilTheyAreRemoved) {
    start_at("/listeners.html");
    const json r = results();
    EXPECT_EQ(r.at("id_is_number"), true);
    EXPECT_EQ(r.at("first_heard"), json::array({json::array({"greeting", {{"n", 1}}})}));
    EXPECT_EQ(r.at("remove"), ok(nullptr));
    EXPECT_EQ(r.at("second_heard"), json::array({json::array({"greeting", {{"n", 2}}})}));
    EXPECT_EQ(r.at("first_after_removal"), 1);
    EXPECT_EQ(r.at("remove_again"), err("no such listener"));
    EXPECT_EQ(r.at("bad_name"), err("invalid event name: use letters, digits, \"-\", \"/\", "
                                    "\":\" and \"_\" (at most 256)"));
}

// A page that builds and installs a menu with fixed identifiers, then
// reloads: every load gets the same identifiers again, because the menus of
// the document before went with it.
TEST_F(Modules, APageRebuildsItsMenuWithTheSameIdentifiersAfterEachReload) {
    start_at("/rebuild.html");
    const json loads = results().at("loads");
    ASSERT_EQ(loads.size(), 12u) << loads;
    for (const json& load : loads)
        EXPECT_EQ(load, json::array({"ok", "greet", "greetings", "bar"}));
    EXPECT_TRUE(shell_->running());
}

TEST_F(Modules, HostileCallsAreAnsweredAndTheMainThreadKeepsAnswering) {
    start_at("/hostile.html");
    const json r = results();
    ASSERT_FALSE(r.contains("failed")) << r;
    EXPECT_EQ(r.at("popup_overflow"),
              err("\"at\" must be {x, y} with two numbers from -32767 to 32767"));
    EXPECT_EQ(r.at("popup_far"), ok(nullptr));

    // Generous for a sanitized build on a shared machine; before, the control
    // call waited minutes behind each of these. The costly call itself may
    // take longer: resolve carries 8 MB to the shell and back.
    constexpr int control_ms = 5000;
    constexpr int costly_ms = 30000;
    for (const char* name : {"shared_get", "shared_install", "resolve"}) {
        SCOPED_TRACE(name);
        const json& run = r.at(name);
        EXPECT_LT(run.at("control").at("ms").get<int>(), control_ms) << run;
        EXPECT_LT(run.at("costly").at("ms").get<int>(), costly_ms) << run;
        EXPECT_EQ(run.at("control").at("result"), ok("b"));
    }
    EXPECT_EQ(r.at("shared_get").at("costly").at("result"), ok(nullptr));
    ASSERT_EQ(r.at("shared_install").at("costly").at("result").at(0), "err");
    EXPECT_NE(r.at("shared_install")
                  .at("costly")
                  .at("result")
                  .at(1)
                  .get<std::string>()
                  .find("would show more than 2000 items"),
              std::string::npos);
    ASSERT_EQ(r.at("resolve").at("costly").at("result").at(0), "ok");
    EXPECT_GT(r.at("resolve").at("costly").at("result").at(1).get<int>(), 4000 * 2049);

    // The 33rd level of a chain of submenus is refused.
    ASSERT_EQ(r.at("chain").at(0), "err") << r.at("chain");
    EXPECT_EQ(r.at("chain").at(1), 33);
    EXPECT_NE(r.at("chain").at(2).get<std::string>().find("more than 32 levels deep"),
              std::string::npos);

    // The decode of a 64 Mpx image does not hold up a call made while it runs.
    const json& decode = r.at("large_decode");
    EXPECT_EQ(decode.at("costly").at("result"), ok(json{{"width", 8192}, {"height", 8192}}))
        << decode;
    EXPECT_EQ(decode.at("control").at("result"), ok("b"));
    EXPECT_LT(decode.at("control").at("ms").get<int>(), control_ms) << decode;
    EXPECT_EQ(decode.at("order"), json::array({"control", "decode"})) << decode;

    EXPECT_EQ(r.at("nul_path"), err("invalid argument \"path\" of command \"from_path\": the "
                                    "text contains a NUL character"));
    EXPECT_EQ(r.at("alive"), ok("b"));
    EXPECT_TRUE(shell_->running());
}

}  // namespace
