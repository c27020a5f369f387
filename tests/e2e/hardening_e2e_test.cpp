// The failures a user meets, tried in the real binaries: ending by signal,
// failed loads, a second start, drags from other programs, channel values
// dropped.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/drag_from_source.hpp"
#include "e2e/shell_under_test.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::page_report;
using e2e::Report;

constexpr auto startup = e2e::shell_startup;

class Hardening : public e2e::ShellTest {
  protected:
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& host : {hosts().production, hosts().foreign}) {
            site().serve_directory(host, fixtures() / "hardening");
        }
    }
};

// SIGTERM (kill, log-out), SIGINT (Ctrl+C) and SIGHUP (the terminal closed)
// end the program through its normal exit: the exit notification reaches a
// native listener, the status is 0 and no helper process is left.
TEST_F(Hardening, TerminationSignalsEndThroughTheNormalExit) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        const std::size_t mark = site().report_count();
        shell_ =
            &launch({EXIT_LISTENER_APP_PATH, e2e::https_url(hosts().production, "/alive.html")});
        wait(page_report("load", hosts().production), startup, mark);
        ASSERT_TRUE(shell_->running());
        shell_->signal(number);
        const auto status = shell_->wait(30s);
        ASSERT_TRUE(status) << shell_->errors();
        EXPECT_TRUE(status->success()) << *status << "\n" << shell_->errors();
        EXPECT_EQ(shell_->output(), "exit 0\n");
        const auto left = e2e::wait_no_stray_processes(10s);
        EXPECT_TRUE(left.empty()) << e2e::describe(left);
    }
}

// The shell itself ends the same way on SIGTERM.
TEST_F(Hardening, TheShellEndsWithZeroOnSigterm) {
    e2e::Process& shell = start_at("/alive.html");
    wait(page_report("load", hosts().production));
    shell.signal(SIGTERM);
    const auto status = shell.wait(30s);
    ASSERT_TRUE(status) << shell.errors();
    EXPECT_TRUE(status->success()) << *status << "\n" << shell.errors();
    const auto left = e2e::wait_no_stray_processes(10s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);
}

// Regression: any text/uri-list drag was taken from WebKit and its web links
// dropped. A link dragged from another program now reaches the page as a
// DOM drop; a file still never does.
TEST_F(Hardening, ALinkFromAnotherProgramReachesThePageAndAFileDoesNot) {
    const std::filesystem::path file = home().path() / "dropped.txt";
    std::ofstream(file) << "dropped";
    start_at("/drop.html");
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
    ASSERT_TRUE(window) << window.error() << shell_->errors();
    const Report load = wait(page_report("load", hosts().production));
    const std::string link = e2e::https_url(hosts().foreign, "/linked.html");

    struct Drag {
        std::vector<std::string> argv;
        std::string title;
        bool reaches_page;
    };
    for (const Drag& drag :
         {Drag{{LINK_DRAG_SOURCE_PATH, link}, "link source", true},
          Drag{{DRAG_SOURCE_PATH, "--files", file.string()}, "drag source", false}}) {
        SCOPED_TRACE(drag.title);
        e2e::Process& source = launch(drag.argv);
        auto from = x11().wait_for_window(e2e::WindowQuery::titled(drag.title), 20s);
        ASSERT_TRUE(from) << from.error() << source.errors();
        ASSERT_TRUE(e2e::wait_until([&] { return e2e::has_said(source, "ready"); }, 10s));
        const nlohmann::json before =
            wait(page_report("alive", hosts().production), 10s, site().report_count())
                .json.at("counts");
        const std::size_t mark = site().report_count();
        ASSERT_TRUE(x11().drag(from->id, 150, 100, window->id, 640, 400));
        if (drag.reaches_page) {
            const Report dropped = wait(page_report("drop", hosts().production), 20s, mark);
            // A URI list's lines end in CRLF.
            EXPECT_EQ(dropped.string("uri"), link + "\r\n") << dropped.text;
            EXPECT_EQ(dropped.string("text"), link) << dropped.text;
        } else {
            wait(page_report("alive", hosts().production), 10s, site().report_count());
            const Report alive =
                wait(page_report("alive", hosts().production), 10s, site().report_count());
            EXPECT_EQ(alive.json.at("counts"), before) << alive.text;
            EXPECT_EQ(alive.string("loadId"), load.string("loadId"));
        }
        source.signal(SIGTERM);
        ASSERT_TRUE(source.wait(10s));
    }

    // A link dragged within the page stays WebKit's and the page's. The drag
    // starts in the middle of the link, wherever the page says it lies.
    const e2e::Point link_on_screen = e2e::centre(on_screen(window->id, load.json.at("link")));
    const auto window_area = x11().geometry(window->id);
    ASSERT_TRUE(window_area);
    const std::size_t mark = site().report_count();
    ASSERT_TRUE(x11().drag(window->id, link_on_screen.x - window_area->x,
                           link_on_screen.y - window_area->y, window->id, 640, 400));
    const Report dropped = wait(page_report("drop", hosts().production), 20s, mark);
    EXPECT_EQ(dropped.string("text"), e2e::https_url(hosts().production, "/linked.html"))
        << dropped.text;
}

// Channel values the program cannot keep for the page to fetch (it holds too
// much channel data for the web view) do not reach the page's listener; the
// bridge says so on the page's console, through the console.warn it took
// before any page script ran (the page's own replacement sees nothing), and
// the values after them still arrive, in the order they were sent.
TEST_F(Hardening, ADroppedChannelValueIsWarnedOfOnTheConsoleAndTheRestArriveInOrder) {
    // Twelve values of 300 KiB sent at once with 1 MiB kept at most: three
    // fit, the rest are dropped; five more values once those are fetched.
    constexpr int count = 12;
    shell_ = &launch({CONSOLE_APP_PATH,
                      e2e::https_url(hosts().production,
                                     "/channel.html?large=307200&count=" + std::to_string(count)),
                      "1048576"});
    const Report values = wait(page_report("values", hosts().production));
    ASSERT_FALSE(values.json.contains("failed")) << values.text;
    EXPECT_EQ(values.json.at("wrong"), nlohmann::json::array()) << values.text;
    EXPECT_EQ(values.json.at("intercepted"), nlohmann::json::array()) << values.text;
    const std::vector<int> got = values.json.at("got");
    EXPECT_TRUE(std::ranges::is_sorted(got) && std::ranges::adjacent_find(got) == got.end())
        << values.text;
    // Every small value of the first burst and every value of the second came;
    // only large values of the first are missing.
    std::vector<int> missing;
    for (int n = 0; n <= 2 * count + 5; ++n) {
        if (std::ranges::find(got, n) != got.end()) continue;
        EXPECT_TRUE(n % 2 == 1 && n < 2 * count) << n << " missing: " << values.text;
        missing.push_back(n);
    }
    ASSERT_FALSE(missing.empty()) << values.text;
    EXPECT_LT(missing.size(), static_cast<std::size_t>(count)) << values.text;

    // One warning per missing value, each naming the listener's channel and
    // why. The engine writes the console (from the web process) to standard
    // error: "<source>:<line>:<column>: CONSOLE <level> <message>".
    const auto console = [&](std::string_view level) {
        std::vector<std::string> messages;
        const std::string marker = "CONSOLE " + std::string(level) + " ";
        std::istringstream lines(shell_->errors());
        for (std::string line; std::getline(lines, line);) {
            if (const std::size_t at = line.find(marker); at != std::string::npos) {
                messages.push_back(line.substr(at + marker.size()));
            }
        }
        return messages;
    };
    EXPECT_TRUE(e2e::wait_until([&] { return console("WARN").size() >= missing.size(); }, 10s))
        << shell_->errors();
    const std::vector<std::string> warnings = console("WARN");
    ASSERT_EQ(warnings.size(), missing.size()) << shell_->errors();
    const std::string prefix = "a value sent on channel ";
    const std::string why =
        " was not delivered: channel data dropped: what the pages of this web view have not "
        "fetched would pass 1 MiB";
    ASSERT_TRUE(warnings.front().starts_with(prefix) && warnings.front().ends_with(why))
        << warnings.front();
    const std::string channel = warnings.front().substr(
        prefix.size(), warnings.front().size() - prefix.size() - why.size());
    EXPECT_FALSE(channel.empty() || channel.find_first_not_of("0123456789") != std::string::npos)
        << warnings.front();
    for (const std::string& warning : warnings) EXPECT_EQ(warning, warnings.front());
    // The page's own message shows that its console reached the output at all.
    EXPECT_EQ(console("LOG"), std::vector<std::string>{"channel page: console written"});
    EXPECT_TRUE(shell_->running());
}

// The failure view is the framework's own native panel: its background, not
// a page's and not WebKit's white, fills the window.
constexpr e2e::Image::Pixel failure_background{0xf6, 0xf5, 0xf4};

class FailedLoads : public Hardening {
  protected:
    // Whether the window shows the failure view, sampled near its corner
    // (away from the words and the button in the middle).
    bool shows_failure_view(e2e::WindowId window) {
        auto image = x11().capture(window);
        if (!image) return false;
        return image->pixel(20, image->height - 20) == failure_background;
    }
    bool wait_for_failure_view(e2e::WindowId window, e2e::Duration timeout) {
        return e2e::wait_until([&] { return shows_failure_view(window); }, timeout);
    }
};

// The production site cannot be reached at start (the base address
// redirects to a page whose server closes every connection); when it comes
// back a few seconds later the page loads by itself, without anyone pressing
// Retry, and gets the device record. Every retry starts from the address
// asked for, the base address, not from where it was redirected.
TEST_F(FailedLoads, TheSiteUnreachableAtStartLoadsByItselfWhenItComesBack) {
    auto down = std::make_shared<std::atomic<bool>>(true);
    site().route(hosts().production, "/app", [down](const e2e::Request&) {
        if (*down) return e2e::Response::dropped();
        return e2e::Response::make(302, "text/plain", "", {{"Location", "/alive.html"}});
    });
    start_at("/app");
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
    ASSERT_TRUE(window) << window.error() << shell_->errors();
    const auto asked_for_start = [](const e2e::Request& r) { return r.path == "/"; };
    ASSERT_TRUE(site().wait_for_request(asked_for_start, startup));
    EXPECT_TRUE(wait_for_failure_view(window->id, 20s)) << screenshot("unreachable");
    // Retried by itself: 1 s, then 2 s after the first failure.
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            int tries = 0;
            for (const e2e::Request& r : site().requests()) tries += asked_for_start(r);
            return tries >= 3;
        },
        30s));
    *down = false;
    const Report load = wait(page_report("load", hosts().production), 30s);
    EXPECT_EQ(load.string("href"), e2e::https_url(hosts().production, "/alive.html"));
    const Report alive = wait(page_report("alive", hosts().production), 10s);
    EXPECT_EQ(alive.json.at("record"), true) << alive.text;
    EXPECT_TRUE(e2e::wait_until([&] { return !shows_failure_view(window->id); }, 10s))
        << screenshot("back");
}

// Offline (no default route, so GLib's network monitor says there is no
// network) and the site down: the retries back off. When the network comes
// back the page is loaded at once, long before the next timed retry.
TEST_F(FailedLoads, ThePageLoadsAsSoonAsTheNetworkComesBack) {
    ASSERT_EQ(std::system("ip route del default"), 0);
    auto down = std::make_shared<std::atomic<bool>>(true);
    site().route(hosts().production, "/", [down](const e2e::Request&) {
        if (*down) return e2e::Response::dropped();
        return e2e::Response::make(302, "text/plain", "", {{"Location", "/alive.html"}});
    });
    shell_ = &launch({e2e::shell_path()});
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
    ASSERT_TRUE(window) << window.error() << shell_->errors();
    EXPECT_TRUE(wait_for_failure_view(window->id, startup)) << screenshot("offline");
    // Four tries: the first and the ones after 1, 2 and 4 s. The next waits 8 s.
    const auto tries = [&] {
        int count = 0;
        for (const e2e::Request& r : site().requests()) count += r.path == "/";
        return count;
    };
    ASSERT_TRUE(e2e::wait_until([&] { return tries() >= 4; }, 30s));
    const auto back = e2e::Clock::now();
    *down = false;
    ASSERT_EQ(std::system("ip route add default dev lo"), 0);
    const Report load = wait(page_report("load", hosts().production), 30s);
    EXPECT_LT(e2e::Clock::now() - back, 6s) << "tries: " << tries();
    EXPECT_EQ(load.string("href"), e2e::https_url(hosts().production, "/alive.html"));
}

// Nothing listens on the address: the failure view, and the program runs on.
// The same for a server whose certificate is not for the name asked for:
// the connection is refused as insecure, no request ever reaches the
// server, not on Retry either, and WebKit's own error page never shows.
TEST_F(FailedLoads, ARefusedConnectionAndABadCertificateShowTheFailureView) {
    struct Case {
        std::string name;
        std::string url;
    };
    for (const Case& c : {Case{"refused", "https://" + hosts().production + ":8443/alive.html"},
                          Case{"insecure", "https://127.0.0.1/alive.html"}}) {
        SCOPED_TRACE(c.name);
        shell_ = &launch({EXIT_LISTENER_APP_PATH, c.url});
        auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
        ASSERT_TRUE(window) << window.error() << shell_->errors();
        EXPECT_TRUE(wait_for_failure_view(window->id, 30s)) << screenshot(c.name);
        if (c.name == "insecure") {
            // Retry, pressed where the button sits: the middle, below the words.
            auto geometry = x11().geometry(window->id);
            ASSERT_TRUE(geometry);
            for (int dy = 0; dy <= 60; dy += 12) {
                x11().click(window->id, geometry->width / 2, geometry->height / 2 + dy);
            }
            std::this_thread::sleep_for(3s);
            EXPECT_TRUE(shows_failure_view(window->id)) << screenshot("insecure-retried");
        }
        for (const e2e::Request& r : site().requests()) {
            EXPECT_NE(r.path, "/alive.html") << r.host;
        }
        EXPECT_TRUE(shell_->running());
        shell_->signal(SIGTERM);
        ASSERT_TRUE(shell_->wait(30s));
    }
}

// A second start while the program runs leaves one window and ends with 0.
TEST_F(Hardening, ASecondStartShowsTheRunningInstanceAndEndsWithZero) {
    e2e::Process& first = start_at("/alive.html");
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(first.pid()), startup);
    ASSERT_TRUE(window) << window.error() << first.errors();
    const Report load = wait(page_report("load", hosts().production));
    e2e::Process& second = launch({e2e::shell_path()});
    const auto status = second.wait(30s);
    ASSERT_TRUE(status) << second.errors();
    EXPECT_TRUE(status->success()) << *status << "\n" << second.errors();
    EXPECT_EQ(second.errors(), "");
    EXPECT_TRUE(first.running());
    EXPECT_EQ(x11().count_windows(first.pid()), 1);
    EXPECT_EQ(x11().count_windows(second.pid()), 0);
    // The first instance's page was not reloaded: it is the same load.
    const Report alive = wait(page_report("alive", hosts().production), 10s, site().report_count());
    EXPECT_EQ(alive.string("loadId"), load.string("loadId"));
    // It still ends normally, and the next start is a first one again.
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait(30s));
    e2e::Process& third = launch({e2e::shell_path()});
    EXPECT_TRUE(x11().wait_for_window(e2e::WindowQuery::of_pid(third.pid()), startup))
        << third.errors();
}

// Regression: a folder input opened by showPicker(), without a click on it,
// got a file chooser. The chooser also applies the input's accept filter:
// choosing everything in a folder hands the page only the files it accepts.
TEST_F(Hardening, ShowPickerOpensAFolderChooserAndTheAcceptFilterApplies) {
    start_at("/picker.html");
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
    ASSERT_TRUE(window) << window.error() << shell_->errors();
    wait(page_report("load", hosts().production));

    ASSERT_TRUE(x11().click(window->id, 150, 100));
    EXPECT_EQ(wait(page_report("picker", hosts().production), 20s).string("error"), "");
    auto folder = x11().wait_for_window(e2e::WindowQuery::titled("Select Folder"), 20s);
    ASSERT_TRUE(folder) << folder.error() << screenshot("picker");
    ASSERT_TRUE(x11().close(folder->id));
    EXPECT_EQ(wait(page_report("cancel", hosts().production), 20s).string("input"), "folder");
    ASSERT_TRUE(x11().wait_until_gone(folder->id, 10s));

    const std::filesystem::path offered = home().path() / "offered";
    std::filesystem::create_directories(offered);
    for (const char* name : {"notes.txt", "NOTES2.TXT", "readme.md", "photo.png", "data.bin"}) {
        std::ofstream(offered / name) << name;
    }
    const std::size_t mark = site().report_count();
    ASSERT_TRUE(x11().click(window->id, 790, 100));
    auto dialog = x11().wait_for_window(e2e::WindowQuery::titled("Open File"), 20s);
    ASSERT_TRUE(dialog) << dialog.error();
    // Into the folder through the location entry, then every file the list
    // shows, chosen at once. On a busy machine the chooser may not have
    // followed the typed path yet; the steps are then taken again.
    const auto changed_report = [&] {
        return site().wait_for_report(page_report("change", hosts().production), 5s, mark);
    };
    std::optional<Report> change;
    for (int attempt = 0; attempt < 3 && !change; ++attempt) {
        if (!x11().focus(dialog->id)) break;  // chosen after all: the dialog is gone
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(x11().key("ctrl+l"));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(x11().type(offered.string() + "/"));
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(x11().key("Return"));
        std::this_thread::sleep_for(2s);
        // The first row of the list (the chooser's layout is fixed at this size).
        ASSERT_TRUE(x11().click(dialog->id, 250, 82));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(x11().key("ctrl+a"));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(x11().key("Return"));
        change = changed_report();
    }
    if (!change) {
        change = site().wait_for_report(page_report("change", hosts().production), 20s, mark);
    }
    ASSERT_TRUE(change) << screenshot("accept-chooser");
    const Report changed = *change;

    EXPECT_EQ(changed.string("input"), "text");
    std::vector<std::string> files = changed.json.at("files");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"NOTES2.TXT", "notes.txt", "readme.md"}))
        << screenshot("accept");
}

// Web processes run in bubblewrap: a file the test puts in the home folder
// does not exist in the web process's view of the file system (read through
// /proc/<pid>/root), while the system's libraries do. A page's file:// frame
// or fetch of it stays refused too.
TEST_F(Hardening, TheWebProcessCannotReadFilesInTheHomeFolder) {
    const std::filesystem::path secret = home().path() / "secret.txt";
    std::ofstream(secret) << "secret";
    const std::string file_url = "file://" + secret.string();
    e2e::Process& shell = start_at("/local.html?file=" + file_url);
    const Report local = wait(page_report("local", hosts().production));
    EXPECT_EQ(local.string("fetched"), "refused");
    EXPECT_EQ(local.string("framed"), "refused");
    EXPECT_EQ(shell.errors().find("without its sandbox"), std::string::npos) << shell.errors();

    const auto web_processes = shell.descendants_named("WebKitWebProcess");
    ASSERT_FALSE(web_processes.empty()) << e2e::describe(shell.descendants());
    for (const auto& process : web_processes) {
        SCOPED_TRACE(process.pid);
        const std::filesystem::path root = "/proc/" + std::to_string(process.pid) + "/root";
        std::error_code error;
        EXPECT_TRUE(std::filesystem::exists(root / "usr/lib", error)) << error.message();
        EXPECT_FALSE(std::filesystem::exists(root / secret.relative_path(), error));
        // The home folder exists there only as the frame of the folders
        // WebKit binds into it (cache, data, runtime).
        if (std::filesystem::exists(root / home().path().relative_path(), error)) {
            for (const auto& entry :
                 std::filesystem::directory_iterator(root / home().path().relative_path())) {
                EXPECT_TRUE(entry.is_directory()) << entry.path();
            }
        }
    }
    // The harness itself sees the file: the test would tell a missing sandbox.
    EXPECT_TRUE(std::filesystem::exists("/proc/self/root" / secret.relative_path()));
}

// The shell run by an ordinary user (uid 1000, in a user namespace of the
// test's own) rather than by root, which bubblewrap treats differently: it
// needs a user namespace of its own then. Where the system grants one, web
// content runs in bubblewrap; where it refuses (no user namespace may be
// made below the user's), web content runs without, the shell says so once,
// and the page still loads.
struct UserCase {
    const char* label;
    bool namespaces_refused;
};

void PrintTo(const UserCase& c, std::ostream* out) { *out << c.label; }

class OrdinaryUser : public Hardening, public ::testing::WithParamInterface<UserCase> {};

TEST_P(OrdinaryUser, WebContentIsSandboxedWhereverTheSystemAllowsIt) {
    const bool refused = GetParam().namespaces_refused;
    const std::filesystem::path secret = home().path() / "secret.txt";
    std::ofstream(secret) << "secret";
    redirect_start_page("/alive.html");
    // The outer namespace may hold one user namespace: the user's.
    const std::string script =
        std::string(refused ? "echo 1 > /proc/sys/user/max_user_namespaces && " : "") +
        "exec unshare --map-user=1000 --map-group=1000 -- \"$0\"";
    shell_ = &launch({"unshare", "--map-root-user", "--", "sh", "-c", script, e2e::shell_path()});
    const Report load = wait(page_report("load", hosts().production));
    EXPECT_TRUE(load.json.at("record").get<bool>()) << load.text;

    const std::string errors = shell_->errors();
    const std::string message =
        "web content runs without its sandbox: bubblewrap (/usr/bin/bwrap) is missing or cannot "
        "create user namespaces here";
    const std::size_t said = errors.find(message);
    if (refused) {
        ASSERT_NE(said, std::string::npos) << errors;
        EXPECT_EQ(errors.find(message, said + 1), std::string::npos) << errors;
    } else {
        EXPECT_EQ(said, std::string::npos) << errors;
    }
    const auto web_processes = shell_->descendants_named("WebKitWebProcess");
    ASSERT_FALSE(web_processes.empty()) << e2e::describe(shell_->descendants());
    for (const auto& process : web_processes) {
        SCOPED_TRACE(process.pid);
        const std::filesystem::path root = "/proc/" + std::to_string(process.pid) + "/root";
        std::error_code error;
        EXPECT_EQ(std::filesystem::exists(root / secret.relative_path(), error), refused)
            << error.message();
    }
}

INSTANTIATE_TEST_SUITE_P(Namespaces, OrdinaryUser,
                         ::testing::Values(UserCase{"Granted", false}, UserCase{"Refused", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// How the web processes paint. Without a GPU this process may open, pages are
// painted by Skia on the CPU rather than through Mesa's software GL; a value
// of WEBKIT_SKIA_ENABLE_CPU_RENDERING the user set is kept. Either way the
// page is composited as before: 3D transforms and WebGL work.
struct PaintingCase {
    const char* label;
    const char* user_value;  // nullptr: the user set nothing
};

void PrintTo(const PaintingCase& c, std::ostream* out) { *out << c.label; }

class Painting : public Hardening, public ::testing::WithParamInterface<PaintingCase> {};

// The value of `name` in the environment of process `pid`, if it has one.
std::optional<std::string> environment_value(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string prefix = name + "=";
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.starts_with(prefix)) return entry.substr(prefix.size());
    }
    return std::nullopt;
}

TEST_P(Painting, WithoutAGpuPagesArePaintedOnTheCpuUnlessTheUserChose) {
    const char* user_value = GetParam().user_value;
    std::error_code error;
    const bool render_node = std::ranges::any_of(
        std::filesystem::directory_iterator("/dev/dri", error),
        [](const auto& entry) { return entry.path().filename().string().starts_with("renderD"); });
    if (user_value == nullptr && render_node) {
        GTEST_SKIP() << "this machine has a GPU render node; the case is for machines without";
    }
    constexpr const char* variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    e2e::Environment environment = this->environment();
    if (user_value != nullptr) {
        environment.set(variable, user_value);
    } else {
        environment.unset(variable);
    }
    start_at("/painting.html", std::move(environment));
    const Report painted = wait(page_report("painting", hosts().production));
    EXPECT_TRUE(painted.json.at("transform3d").get<bool>()) << painted.text;
    EXPECT_TRUE(painted.json.at("webgl").get<bool>()) << painted.text;
    EXPECT_EQ(painted.json.at("pixel"), nlohmann::json::parse("[0,255,0,255]")) << painted.text;

    const auto web_processes = shell_->descendants_named("WebKitWebProcess");
    ASSERT_FALSE(web_processes.empty()) << e2e::describe(shell_->descendants());
    for (const auto& process : web_processes) {
        SCOPED_TRACE(process.pid);
        EXPECT_EQ(environment_value(process.pid, variable).value_or("(unset)"),
                  user_value != nullptr ? user_value : "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, Painting,
                         ::testing::Values(PaintingCase{"NoGpuNoChoice", nullptr},
                                           PaintingCase{"UserChoseGpu", "0"},
                                           PaintingCase{"UserChoseCpu", "1"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
