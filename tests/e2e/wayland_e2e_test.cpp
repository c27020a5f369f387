// The shell binary as built on both display systems it meets on Linux: X11
// (Xvfb) and Wayland (Weston's headless compositor, GDK_BACKEND=wayland, no
// DISPLAY). The same test bodies run on each; where the two differ (how a
// window is found, how its picture is taken, how a shortcut reaches it) the
// fixture or the test says so.
//
// Weston's headless backend has no seat, so no key can be typed on Wayland:
// there the menu items are chosen through AT-SPI, as a screen reader does,
// after checking that they carry their shortcuts.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accessibility.hpp"
#include "device/device_identity.hpp"
#include "e2e/shell_under_test.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::DisplayKind;
using e2e::hosts;
using e2e::page_report;
using e2e::Report;
using json = nlohmann::json;

constexpr auto startup = e2e::shell_startup;

// The background of colour.html.
constexpr e2e::Image::Pixel page_colour{32, 160, 96};
// The background of the framework's failure view (a native panel).
constexpr e2e::Image::Pixel failure_background{0xf6, 0xf5, 0xf4};

// The smallest rectangle holding every pixel of `colour`, if there is one.
std::optional<e2e::Rect> bounds_of(const e2e::Image& image, e2e::Image::Pixel colour) {
    int left = image.width, top = image.height, right = -1, bottom = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.pixel(x, y) != colour) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    return e2e::Rect{left, top, right - left + 1, bottom - top + 1};
}

// How many rows hold a run of at least `length` pixels of `colour`.
int rows_with_run(const e2e::Image& image, e2e::Image::Pixel colour, int length) {
    int rows = 0;
    for (int y = 0; y < image.height; ++y) {
        int run = 0;
        for (int x = 0; x < image.width && run < length; ++x) {
            run = image.pixel(x, y) == colour ? run + 1 : 0;
        }
        rows += run >= length;
    }
    return rows;
}

bool accepts_connections(const std::filesystem::path& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The events a page can have seen of `runs` hand-overs of the record, as
// [least, most]: hand-overs made before the page's own first script ran
// (it then reports `early`) cannot be counted by it.
std::pair<int, int> countable_events(const json& page, int runs) {
    if (!page.value("early", false)) return {runs, runs};
    return {std::min(runs, 1), std::max(runs - 1, 0)};
}

class EitherDisplay : public e2e::ShellTest, public ::testing::WithParamInterface<DisplayKind> {
  protected:
    DisplayKind display_kind() const override { return GetParam(); }

    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& host :
             {hosts().production, hosts().www, hosts().api, hosts().foreign}) {
            site().serve_directory(host, fixtures() / "shell");
        }
        for (const char* page : {"colour.html"}) {
            site().route(
                hosts().production, std::string("/") + page,
                e2e::Response::make(200, "text/html", read(fixtures() / "display" / page), {}));
        }
        for (const char* page : {"alive.html"}) {
            site().route(
                hosts().production, std::string("/") + page,
                e2e::Response::make(200, "text/html", read(fixtures() / "hardening" / page), {}));
        }
        for (const std::string& host : {hosts().production, hosts().foreign}) {
            site().route(host, "/call.html",
                         e2e::Response::make(200, "text/html",
                                             read(fixtures() / "bridge" / "call.html"), {}));
        }
    }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) throw std::runtime_error("cannot read " + file.string());
        return text.str();
    }

    std::string window_title(const e2e::Process& shell) {
        auto title = wait_for_window_title(shell.pid(), startup);
        if (!title) throw std::runtime_error(title.error() + "\n" + shell.errors());
        return *title;
    }

    // Waits until a picture of the screen satisfies `good`; the last picture.
    e2e::Image picture_until(const std::function<bool(const e2e::Image&)>& good,
                             e2e::Duration timeout) {
        std::optional<e2e::Image> last;
        std::string problem;
        e2e::wait_until(
            [&] {
                auto image = capture_screen();
                if (!image) {
                    problem = image.error();
                    return false;
                }
                last = std::move(*image);
                if (good(*last)) return true;
                std::this_thread::sleep_for(200ms);
                return false;
            },
            timeout);
        if (!last) throw std::runtime_error("no picture of the screen: " + problem);
        return std::move(*last);
    }

    // Starts the shell on `page` with its accessibility bridge on a session
    // bus of the test's own, which this process reads through AT-SPI.
    e2e::Process& start_accessible(const std::string& page) {
        e2e::Environment environment = this->environment();
        const std::filesystem::path socket = home().runtime() / "bus";
        const std::string address = "unix:path=" + socket.string();
        launch({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
               environment);
        if (!e2e::wait_until([&] { return accepts_connections(socket); }, 10s)) {
            throw std::runtime_error("the session bus did not start");
        }
        if (auto connected = e2e::a11y::connect(address); !connected) {
            throw std::runtime_error(connected.error());
        }
        environment.set("DBUS_SESSION_BUS_ADDRESS", address)
            .unset("NO_AT_BRIDGE")
            .unset("GTK_A11Y");
        // The accessibility bridge (libatk-bridge over libdbus) leaves a few
        // allocations at exit whose stacks LeakSanitizer cannot follow into
        // those libraries, so no suppression can name them.
        const auto options = environment.get("LSAN_OPTIONS");
        environment.set("LSAN_OPTIONS", options.value_or("") + ":detect_leaks=0");
        return start_at(page, std::move(environment));
    }

    // Starts the shell for a shortcut test: as is on X11, where keys are
    // typed; reachable through AT-SPI on Wayland.
    e2e::Process& start_for_shortcuts(const std::string& page) {
        return display_kind() == DisplayKind::x11 ? start_at(page) : start_accessible(page);
    }

    // Chooses a menu item by its shortcut: typed on X11; on Wayland, whose
    // headless compositor has no keyboard, the item is checked to carry the
    // shortcut and chosen through AT-SPI.
    void use_shortcut(e2e::Process& shell, const std::vector<std::string>& path,
                      const std::string& keys, const std::string& accelerator) {
        if (display_kind() == DisplayKind::x11) {
            auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell.pid()), 10s);
            ASSERT_TRUE(window) << window.error();
            ASSERT_TRUE(x11().focus(window->id));
            ASSERT_TRUE(x11().key(keys));
            return;
        }
        auto bar = e2e::a11y::menu_bar(shell.pid(), 6, 30s);
        ASSERT_TRUE(bar) << bar.error() << "\n" << shell.errors();
        const e2e::a11y::Node* menu =
            bar->find([&](const e2e::a11y::Node& n) { return n.name == path.front(); });
        ASSERT_NE(menu, nullptr) << path.front();
        const e2e::a11y::Node* item =
            menu->find([&](const e2e::a11y::Node& n) { return n.name == path.back(); });
        ASSERT_NE(item, nullptr) << path.back();
        EXPECT_EQ(item->key_binding.substr(item->key_binding.rfind(';') + 1), accelerator);
        auto chosen = e2e::a11y::choose(shell.pid(), path, 20s);
        ASSERT_TRUE(chosen) << chosen.error();
    }

    // The shell ends with 0 and leaves no process behind. The services the
    // test's own session bus started for AT-SPI (see start_accessible) are
    // the test's, not the shell's.
    // What the program wrote on standard error, less GDK's warning on
    // Wayland that the settings portal is not there: the tests give programs
    // no session bus, and GDK asks the portal for settings on Wayland only.
    std::string messages(const e2e::Process& program) const {
        std::istringstream lines(program.errors());
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            if (display_kind() == DisplayKind::wayland &&
                line.find("Gdk-WARNING") != std::string::npos &&
                line.find("Settings portal not found") != std::string::npos) {
                continue;
            }
            kept += line + "\n";
        }
        return kept;
    }

    void expect_clean_end(e2e::Process& shell) {
        const auto status = shell.wait(30s);
        ASSERT_TRUE(status) << "the shell is still running\n" << shell.errors();
        EXPECT_TRUE(status->success()) << *status << "\n" << shell.errors();
        const auto shells_own = [](std::vector<e2e::ProcessInfo> left) {
            std::erase_if(left, [](const e2e::ProcessInfo& p) {
                return p.name == "at-spi-bus-launcher" || p.name == "at-spi2-registryd" ||
                       (p.name == "dbus-daemon" &&
                        p.command_line.find("at-spi") != std::string::npos);
            });
            return left;
        };
        std::vector<e2e::ProcessInfo> left;
        e2e::wait_until(
            [&] {
                left = shells_own(e2e::stray_processes());
                return left.empty();
            },
            10s);
        EXPECT_TRUE(left.empty()) << e2e::describe(left);
    }
};

// The window opens titled, with its configured inner size (the page fills
// 1280 pixels across, and the picture shows it), and the toolkit says
// nothing at start: no GLib critical, even on a compositor without pointer
// or keyboard.
TEST_P(EitherDisplay, TheWindowOpensWithItsTitleAndSizeAndTheToolkitStaysQuiet) {
    e2e::Process& shell = start_at("/colour.html");
    EXPECT_EQ(window_title(shell), "Vorpel Dovuva");
    const Report load = wait(page_report("load", hosts().production));
    EXPECT_EQ(load.json.at("width"), 1280) << load.text;
    EXPECT_EQ(load.json.at("scale"), 1) << load.text;
    const int height = load.json.at("height").get<int>();
    // The menu bar takes its height from the window's 800 pixels.
    EXPECT_GT(height, 700);
    EXPECT_LT(height, 800);

    std::optional<e2e::Rect> page;
    const e2e::Image image = picture_until(
        [&](const e2e::Image& shot) {
            page = bounds_of(shot, page_colour);
            return page && page->width == 1280 && page->height == height;
        },
        20s);
    ASSERT_TRUE(page) << screenshot("no-page");
    EXPECT_EQ(page->width, 1280) << screenshot("page");
    EXPECT_EQ(page->height, height);
    (void)image;

    // Whatever the toolkit had to say at start it has said by now.
    wait(page_report("load", hosts().production));
    // The shell's own process prints no critical. WebKit's web process
    // starts GTK before any code of the program runs in it; on a compositor
    // without a seat GTK's keymap lookup there prints one, and only that.
    std::istringstream lines(shell.errors());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CRITICAL") == std::string::npos) continue;
        const bool web_process_keymap =
            GetParam() == DisplayKind::wayland && line.starts_with("(WebKitWebProcess:") &&
            line.ends_with("gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed");
        EXPECT_TRUE(web_process_keymap) << line;
    }
    EXPECT_TRUE(shell.running());
}

// The device record reaches the first trusted page three times, each later
// trusted page twice, and a foreign page never.
TEST_P(EitherDisplay, TheDeviceRecordArrivesThreeTimesThenTwiceAndNeverOnAForeignPage) {
    const std::string record = vorpel::device_identity_json(vorpel::collect_device_identity());
    const std::string www = "https://" + hosts().www + "/device.html";
    const std::string foreign = "https://" + hosts().foreign + "/device.html";
    start_at("/device.html?chain=" + www + "," + foreign);

    const auto settled_after = [&](const std::string& host, int runs) {
        const Report settled = wait(page_report("settled", host));
        const int needed = countable_events(settled.json, runs).first;
        if (settled.json.value("events", 0) >= needed) return settled;
        const std::string load_id = settled.string("loadId");
        return wait(page_report("event", host,
                                [&](const json& j) {
                                    return j.value("loadId", "") == load_id &&
                                           j.value("events", 0) >= needed;
                                }),
                    20s);
    };
    for (const auto& [host, runs] : {std::pair{hosts().production, 3}, {hosts().www, 2}}) {
        SCOPED_TRACE(host);
        const Report settled = settled_after(host, runs);
        const auto [least, most] = countable_events(settled.json, runs);
        EXPECT_GE(settled.json.value("events", -1), least) << settled.text;
        EXPECT_LE(settled.json.value("events", -1), most) << settled.text;
        EXPECT_EQ(settled.string("global"), record);
        EXPECT_EQ(settled.string("stored"), record);
    }
    const Report elsewhere = wait(page_report("settled", hosts().foreign));
    EXPECT_EQ(elsewhere.json.at("events"), 0);
    EXPECT_TRUE(elsewhere.json.at("global").is_null());
    EXPECT_TRUE(elsewhere.json.at("stored").is_null());
}

// The bridge answers the production page and refuses a foreign one.
TEST_P(EitherDisplay, TheBridgeAnswersTheProductionHostAndRefusesAForeignOne) {
    struct Case {
        std::string host;
        json version;
    };
    for (const Case& c :
         {Case{hosts().production, json::array({"ok", "0.1.0"})},
          Case{hosts().foreign,
               json::array({"err", "Command plugin:app|version not allowed by ACL"})}}) {
        SCOPED_TRACE(c.host);
        const std::size_t mark = site().report_count();
        e2e::Process& shell =
            start_at("https://" + c.host + "/call.html?ids=plugin%3Aapp%7Cversion");
        const Report report = wait(page_report("results", c.host), startup, mark);
        EXPECT_EQ(report.json.at("results").at("plugin:app|version"), c.version);
        shell.signal(SIGTERM);
        expect_clean_end(shell);
    }
}

TEST_P(EitherDisplay, QuitFromTheMenuEndsWithStatusZero) {
    e2e::Process& shell = start_for_shortcuts("/alive.html");
    wait(page_report("load", hosts().production));
    use_shortcut(shell, {"Vorpel Dovuva", "Quit Vorpel Dovuva"}, "ctrl+q", "<Primary>q");
    expect_clean_end(shell);
}

TEST_P(EitherDisplay, CloseWindowFromTheMenuClosesItAndEndsWithStatusZero) {
    e2e::Process& shell = start_for_shortcuts("/alive.html");
    wait(page_report("load", hosts().production));
    window_title(shell);
    use_shortcut(shell, {"File", "Close Window"}, "ctrl+w", "<Primary>w");
    EXPECT_TRUE(wait_until_no_window(shell.pid(), 20s));
    expect_clean_end(shell);
}

TEST_P(EitherDisplay, SigtermEndsWithStatusZero) {
    e2e::Process& shell = start_at("/alive.html");
    wait(page_report("load", hosts().production));
    window_title(shell);
    shell.signal(SIGTERM);
    expect_clean_end(shell);
}

// The production site cannot be reached: the framework's failure view fills
// the web view (rows of its background as wide as the window), not WebKit's
// error page.
TEST_P(EitherDisplay, AFailedLoadShowsTheFailureView) {
    site().route(hosts().production, "/", e2e::Response::dropped());
    shell_ = &launch({e2e::shell_path()});
    window_title(*shell_);
    ASSERT_TRUE(
        site().wait_for_request([](const e2e::Request& r) { return r.path == "/"; }, startup));
    const auto full_rows = [](const e2e::Image& image) {
        return rows_with_run(image, failure_background, 1280);
    };
    const e2e::Image image =
        picture_until([&](const e2e::Image& shot) { return full_rows(shot) >= 500; }, 30s);
    EXPECT_GE(full_rows(image), 500) << screenshot("failure-view");
    EXPECT_TRUE(shell_->running());
}

// A second start while the shell runs shows no window of its own, says
// nothing and ends with 0; the first one runs on with its page.
TEST_P(EitherDisplay, ASecondStartExitsWithZero) {
    e2e::Process& first = start_at("/alive.html");
    window_title(first);
    const Report load = wait(page_report("load", hosts().production));
    e2e::Process& second = launch({e2e::shell_path()});
    const auto status = second.wait(30s);
    ASSERT_TRUE(status) << second.errors();
    EXPECT_TRUE(status->success()) << *status << "\n" << second.errors();
    EXPECT_EQ(messages(second), "");
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(wait_until_no_window(second.pid(), 1s));
    const Report alive = wait(page_report("alive", hosts().production), 10s, site().report_count());
    EXPECT_EQ(alive.string("loadId"), load.string("loadId"));
}

INSTANTIATE_TEST_SUITE_P(Display, EitherDisplay,
                         ::testing::Values(DisplayKind::x11, DisplayKind::wayland),
                         [](const auto& info) { return e2e::display_name(info.param); });

json ok(json value) { return json::array({"ok", std::move(value)}); }
json err(std::string text) { return json::array({"err", std::move(text)}); }

class OnWayland : public e2e::ShellTest {
  protected:
    DisplayKind display_kind() const override { return DisplayKind::wayland; }
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        site().serve_directory(hosts().production, fixtures() / "modules");
    }
};

// What the window commands answer where the compositor tells (sizes, scale,
// state, the outputs) and the errors where Wayland does not let a client
// know (where the window and the pointer are on the screen, minimized).
TEST_F(OnWayland, WindowCommandsAnswerWhatTheCompositorTellsAndSayWhatItDoesNot) {
    start_at("/queries.html");
    const json r = wait(page_report("results")).json.at("results");
    EXPECT_EQ(r.at("title"), ok("Vorpel Dovuva"));
    EXPECT_EQ(r.at("inner_size"), ok({{"width", 1280}, {"height", 800}}));
    EXPECT_EQ(r.at("scale_factor"), ok(1.0));
    const std::string position =
        "Wayland does not let an application know where its window is "
        "on the screen";
    EXPECT_EQ(r.at("inner_position"), err(position));
    EXPECT_EQ(r.at("outer_position"), err(position));
    EXPECT_EQ(r.at("cursor_position"),
              err("Wayland does not let an application know where the pointer is on the screen"));
    EXPECT_EQ(r.at("is_minimized"),
              err("Wayland does not tell an application whether its window is minimized"));
    for (const char* flag : {"is_visible", "is_decorated", "is_resizable", "is_closable",
                             "is_minimizable", "is_maximizable", "is_enabled"}) {
        EXPECT_EQ(r.at(flag), ok(true)) << flag;
    }
    for (const char* flag : {"is_maximized", "is_fullscreen", "is_always_on_top"}) {
        EXPECT_EQ(r.at(flag), ok(false)) << flag;
    }
    // Weston activates windows for a seat's keyboard: without a seat, none.
    EXPECT_EQ(r.at("is_focused"), ok(false));
    // The outer size holds the inner one and the title bar GTK draws.
    ASSERT_EQ(r.at("outer_size").at(0), "ok") << r.at("outer_size");
    EXPECT_EQ(r.at("outer_size").at(1).at("width"), 1280) << r.at("outer_size");
    EXPECT_GE(r.at("outer_size").at(1).at("height").get<int>(), 800) << r.at("outer_size");

    // The headless output: 1920×1080 at (0, 0), the only one.
    ASSERT_EQ(r.at("available_monitors").at(0), "ok") << r.at("available_monitors");
    ASSERT_EQ(r.at("available_monitors").at(1).size(), 1u);
    const json& output = r.at("available_monitors").at(1).at(0);
    EXPECT_EQ(output.at("size"), json({{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(output.at("position"), json({{"x", 0}, {"y", 0}}));
    EXPECT_EQ(output.at("scaleFactor"), 1.0);
    // Wayland names no primary monitor.
    EXPECT_EQ(r.at("primary_monitor"), ok(nullptr));
    EXPECT_EQ(r.at("monitor_inside"), ok(output));
    EXPECT_EQ(r.at("monitor_outside"), ok(nullptr));
    // Shown by the time the page runs: the output the compositor put it on.
    EXPECT_EQ(r.at("current_monitor"), ok(output));

    EXPECT_EQ(r.at("get_all_webviews"),
              ok(json::array({{{"label", "main"}, {"windowLabel", "main"}}})));
    const json& at = r.at("webview_position").at(1);
    const json& size = r.at("webview_size").at(1);
    EXPECT_EQ(at.at("x"), 0);
    EXPECT_EQ(size.at("width"), 1280);
    EXPECT_EQ(at.at("y").get<int>() + size.at("height").get<int>(), 800);
    EXPECT_EQ(r.at("internal_toggle_devtools"), ok(nullptr));
    EXPECT_EQ(r.at("theme"), ok("light"));
}

}  // namespace
