// The shell binary as built, in a real window under Xvfb, against the test
// site playing the production host, its www. and api. hosts and a foreign
// host. Pages report what they observed; the tests assert on the reports,
// on what the X server sees and on what the process leaves behind.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "config/identity.hpp"
#include "device/device_identity.hpp"
#include "e2e/drag_from_source.hpp"
#include "e2e/shell_under_test.hpp"
#include "package/package_files.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::page_report;
using e2e::Report;

constexpr auto startup = e2e::shell_startup;

// The events a page can have seen of `runs` hand-overs of the record, as
// [least, most]. The hand-overs made when a page commits may reach the
// document before the page's own first script (and its listener) exists; the
// page then reports `early`, and only the ones after its listener can be
// counted: the one made when loading finished, perhaps one more.
std::pair<int, int> countable_events(const nlohmann::json& page, int runs) {
    if (!page.value("early", false)) return {runs, runs};
    return {std::min(runs, 1), std::max(runs - 1, 0)};
}

class Shell : public e2e::ShellTest {
  protected:
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& host :
             {hosts().production, hosts().www, hosts().api, hosts().foreign}) {
            site().serve_directory(host, fixtures() / "shell");
        }
    }

    // As start_at, with the shell's main thread traced by strace. Each run
    // of a hook builds the device record, which reads the machine id once, so
    // the trace counts the hook runs without any help from the shell.
    e2e::Process& start_traced_at(const std::string& path) {
        trace_ = home().path() / "main-thread.trace";
        redirect_start_page(path);
        shell_ = &launch({"strace", "-qq", "-e", "trace=openat", "-e", "signal=none", "-o",
                          trace_.string(), e2e::shell_path()});
        return *shell_;
    }

    int hook_runs() const {
        std::ifstream in(trace_);
        int runs = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"/etc/machine-id\"") != std::string::npos) ++runs;
        }
        return runs;
    }

    e2e::WindowInfo main_window() {
        auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), startup);
        if (!window) throw std::runtime_error(window.error() + "\n" + shell_->errors());
        return *window;
    }

    // The page from `host` once it has settled and seen the hand-overs it can
    // see of `runs` (see countable_events). The last one comes when loading
    // has finished; on a busy machine its event may follow the settled report.
    Report settled_after(const std::string& host, int runs,
                         std::function<bool(const nlohmann::json&)> also = {}) {
        const Report settled = wait(page_report("settled", host, std::move(also)));
        const int needed = countable_events(settled.json, runs).first;
        if (settled.json.value("events", 0) >= needed) return settled;
        const std::string load_id = settled.string("loadId");
        return wait(page_report("event", host,
                                [&](const nlohmann::json& j) {
                                    return j.value("loadId", "") == load_id &&
                                           j.value("events", 0) >= needed;
                                }),
                    20s);
    }

    // The highest event count any report from `host` with this loadId gave.
    int most_events(const std::string& host, const std::string& load_id) {
        int most = 0;
        for (const Report& r : site().reports()) {
            if (r.host == host && r.string("loadId") == load_id) {
                most = std::max(most, r.json.value("events", 0));
            }
        }
        return most;
    }

    // The record as the shell computes it on this machine.
    const std::string record = vorpel::device_identity_json(vorpel::collect_device_identity());
    std::filesystem::path trace_;
};

void expect_runs(const Report& report, int runs) {
    SCOPED_TRACE(report.text);
    const auto [least, most] = countable_events(report.json, runs);
    const int events = report.json.value("events", -1);
    EXPECT_GE(events, least);
    EXPECT_LE(events, most);
}

void expect_record_everywhere(const Report& report, const std::string& record, int runs) {
    SCOPED_TRACE(report.text);
    expect_runs(report, runs);
    EXPECT_EQ(report.string("global"), record);
    EXPECT_EQ(report.string("globalKeys"),
              "platform,installId,fingerprint,model,manufacturer,brand,device,osVersion,"
              "appVersion,packageName");
    EXPECT_EQ(report.string("stored"), record);
    for (const auto& detail : report.json.at("eventDetails")) EXPECT_EQ(detail, record);
    EXPECT_EQ(report.json.at("sameAsGlobal"), true);
    EXPECT_EQ(report.json.at("bubblesOrCancelable"), false);
}

TEST_F(Shell, TrustedPagesGetTheRecordThreeTimesOnTheFirstPageAndTwiceLaterForeignOnesNever) {
    const std::string www = "https://" + hosts().www + "/device.html";
    const std::string api = "https://" + hosts().api + "/device.html";
    const std::string foreign = "https://" + hosts().foreign + "/device.html";
    const std::string home = "https://" + hosts().production + "/device.html";
    start_at("/device.html?chain=" + www + "," + api + "," + foreign + "," + home);

    // The first page: the setup hook's script, then started and finished.
    const Report first = settled_after(hosts().production, 3);
    const std::string first_id = first.string("loadId");
    expect_record_everywhere(first, record, 3);

    // Each later trusted page: started and finished.
    for (const std::string& host : {hosts().www, hosts().api}) {
        const Report settled = settled_after(host, 2);
        expect_record_everywhere(settled, record, 2);
        // Nothing arrives after the page has settled.
        EXPECT_EQ(most_events(host, settled.string("loadId")), settled.json.value("events", -1));
    }

    // A foreign page the production site led to gets nothing.
    const Report elsewhere = wait(page_report("settled", hosts().foreign));
    EXPECT_EQ(elsewhere.json.at("events"), 0);
    EXPECT_EQ(elsewhere.json.at("early"), false);
    EXPECT_TRUE(elsewhere.json.at("global").is_null());
    EXPECT_TRUE(elsewhere.json.at("stored").is_null());

    // Back on the production host the record arrives again, twice.
    const Report back = settled_after(hosts().production, 2, [&](const nlohmann::json& j) {
        return j.value("loadId", "") != first_id;
    });
    expect_record_everywhere(back, record, 2);
    EXPECT_EQ(most_events(hosts().production, first_id), first.json.value("events", -1));
}

struct HostilePage {
    const char* mode;
    const char* global;  // what the page's global holds afterwards, "record" for the record
    bool stored;         // the storage entry is written
    int runs;            // hand-overs whose event the page receives
};

void PrintTo(const HostilePage& page, std::ostream* out) { *out << page.mode; }

class ShellHostilePage : public Shell, public ::testing::WithParamInterface<HostilePage> {};

TEST_P(ShellHostilePage, ScriptContainsEverythingThePageThrowsAtIt) {
    const HostilePage& page = GetParam();
    start_at(std::string("/device.html?mode=") + page.mode);
    const Report settled = settled_after(hosts().production, page.runs);
    SCOPED_TRACE(settled.text);

    EXPECT_EQ(settled.string("global"),
              std::string(page.global) == "record" ? record : page.global);
    if (page.stored) {
        EXPECT_EQ(settled.string("stored"), record);
    } else {
        EXPECT_TRUE(settled.json.at("stored").is_null());
    }
    expect_runs(settled, page.runs);
    for (const auto& detail : settled.json.at("eventDetails")) EXPECT_EQ(detail, record);
    EXPECT_EQ(settled.json.at("errors"), 0);  // nothing escaped into the page
}

INSTANTIATE_TEST_SUITE_P(Pages, ShellHostilePage,
                         ::testing::Values(HostilePage{"throwing-storage", "record", false, 3},
                                           HostilePage{"readonly", "mine", true, 3},
                                           HostilePage{"throwing-setter", "trap", false, 0}),
                         [](const auto& info) {
                             std::string name = info.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(Shell, WindowHasTheConfiguredTitleSizeAndPlace) {
    start_at("/actions.html?title=Changed%20by%20the%20page");
    const e2e::WindowInfo window = main_window();
    const Report load = wait(page_report("load", hosts().production));
    EXPECT_EQ(load.string("title"), "Changed by the page");
    // Let the title change reach the window if anything were to pass it on.
    wait(page_report("alive", hosts().production), 10s, site().report_count());

    EXPECT_EQ(x11().title(window.id), "Vorpel Dovuva");
    const auto geometry = x11().geometry(window.id);
    ASSERT_TRUE(geometry);
    const e2e::Size screen = x11().screen_size();
    EXPECT_EQ(geometry->width, 1280);
    EXPECT_EQ(geometry->height, 800);
    EXPECT_EQ(geometry->x, (screen.width - 1280) / 2);
    EXPECT_EQ(geometry->y, (screen.height - 800) / 2);
    const auto hints = x11().size_hints(window.id);
    ASSERT_TRUE(hints);
    EXPECT_EQ(hints->min, (e2e::Size{900, 600}));
    EXPECT_FALSE(hints->max.has_value());
}

// A load that fails is not a page: no hook hears of it, so no record is
// handed to whatever the web view shows instead, and the page that asked
// stays. Both addresses would count as trusted if they had loaded: the
// framework's content origin (which serves nothing in this program) and the
// production host (whose server here closes the connection).
// The launcher matches a running window to its desktop entry by the
// window's class; the entry the package installs names the class the window
// has.
TEST_F(Shell, TheWindowsClassIsTheOneTheDesktopEntryNames) {
    start_at("/device.html");
    const e2e::WindowInfo window = main_window();
    const std::string program = std::filesystem::path(e2e::shell_path()).filename();
    const std::string entry =
        vorpel::package::desktop_entry(vorpel::package::built_identity(program, 0));
    const std::string key = "\nStartupWMClass=";
    const std::size_t at = entry.find(key);
    ASSERT_NE(at, std::string::npos) << entry;
    const std::string named =
        entry.substr(at + key.size(), entry.find('\n', at + 1) - at - key.size());
    EXPECT_EQ(window.wm_instance, named);
    EXPECT_EQ(window.wm_instance, program);
}

TEST_F(Shell, FailedLoadsReachNoHookAndThePageThatAskedStays) {
    site().route(hosts().production, "/closed", e2e::Response::dropped());
    start_traced_at("https://" + hosts().foreign + "/actions.html?go=https://" +
                    hosts().production + "/closed,orrery://localhost/x");
    const Report load = wait(page_report("load", hosts().foreign));
    ASSERT_TRUE(
        site().wait_for_request([](const e2e::Request& r) { return r.path == "/closed"; }, 20s));
    wait(
        [](const Report& r) {
            return r.string("kind") == "tried" && r.string("target") == "orrery://localhost/x";
        },
        20s);
    // Two reports after the failure the page is still the same load.
    wait(page_report("alive", hosts().foreign), 10s, site().report_count());
    const Report alive = wait(page_report("alive", hosts().foreign), 10s, site().report_count());
    EXPECT_EQ(alive.string("loadId"), load.string("loadId"));
    EXPECT_EQ(alive.string("href"), load.string("href"));
    // The setup hook, then the foreign page's started and finished
    // notifications; nothing for either failed load.
    EXPECT_EQ(hook_runs(), 3);
}

TEST_F(Shell, NewWindowsAreRefused) {
    start_at("/actions.html");
    const e2e::WindowInfo window = main_window();
    const Report load = wait(page_report("load", hosts().production));

    click_element(window.id, load.json.at("boxes").at("open"));  // window.open
    const Report opened = wait(page_report("open", hosts().production), 20s);
    EXPECT_EQ(opened.string("result"), "null");
    click_element(window.id, load.json.at("boxes").at("blank"));  // <a target="_blank">

    // The page is still there and still the same load, one window only, and
    // neither address was ever asked for.
    const std::size_t mark = site().report_count();
    wait(page_report("alive", hosts().production), 10s, mark);
    wait(page_report("alive", hosts().production), 10s, site().report_count());
    const Report alive = wait(page_report("alive", hosts().production), 10s, site().report_count());
    EXPECT_EQ(alive.string("loadId"), load.string("loadId"));
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1);
    for (const e2e::Request& request : site().requests()) {
        EXPECT_NE(request.path, "/opened-by-script.html");
        EXPECT_NE(request.path, "/opened-by-link.html");
    }
}

TEST_F(Shell, DownloadsAndUnshowableResponsesSaveNothing) {
    site().route(hosts().production, "/file.bin",
                 e2e::Response::make(200, "application/octet-stream", std::string(4096, 'x')));
    site().route(hosts().production, "/attachment",
                 e2e::Response::make(200, "text/plain", "saved?",
                                     {{"Content-Disposition", "attachment; filename=\"a.txt\""}}));
    site().route(hosts().production, "/unshowable",
                 e2e::Response::make(200, "application/x-vorpel-unknown", "bytes"));
    start_at("/actions.html?go=/unshowable,/attachment");
    const e2e::WindowInfo window = main_window();
    const Report load = wait(page_report("load", hosts().production));

    // Both navigations reached the site, and the page stayed where it was.
    wait(
        [](const Report& r) {
            return r.string("kind") == "tried" && r.string("target") == "/attachment";
        },
        20s);
    for (const char* path : {"/unshowable", "/attachment"}) {
        EXPECT_TRUE(
            site().wait_for_request([path](const e2e::Request& r) { return r.path == path; }, 0ms))
            << path;
    }
    click_element(window.id, load.json.at("boxes").at("download"));  // <a download>
    wait(page_report("clicked", hosts().production), 20s);
    // The shell ends the download as it starts; its request may or may not
    // have gone out by then. Two reports later (reports the page sends on
    // its own clock, which slows down with the machine) the page is still
    // the same load, and nothing was saved.
    wait(page_report("alive", hosts().production), 10s, site().report_count());
    const Report alive = wait(page_report("alive", hosts().production), 10s, site().report_count());
    EXPECT_EQ(alive.string("loadId"), load.string("loadId"));

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home().path())) {
        const std::string name = entry.path().filename().string();
        if (name == "saved.bin" || name == "file.bin" || name == "a.txt" || name == "unshowable" ||
            name == "attachment" || entry.path().string().find(".download") != std::string::npos) {
            files.push_back(entry.path().string());
        }
    }
    EXPECT_TRUE(files.empty()) << files.front();
    EXPECT_TRUE(std::filesystem::is_empty(home().downloads()));
}

TEST_F(Shell, PrintOpensNoDialog) {
    start_at("/actions.html");
    const e2e::WindowInfo window = main_window();
    const Report load = wait(page_report("load", hosts().production));
    click_element(window.id, load.json.at("boxes").at("print"));
    const Report printed = wait(page_report("printed", hosts().production), 20s);
    wait(page_report("alive", hosts().production), 10s, site().report_count());
    EXPECT_EQ(x11().count_windows(shell_->pid()), 1);
    EXPECT_LT(printed.json.value("ms", 100000), 5000);
}

TEST_F(Shell, FileInputsOpenTheSystemChooserAsTheElementAsks) {
    const std::filesystem::path chosen = home().path() / "pick-me.txt";
    std::ofstream(chosen) << "chosen";
    // The file chooser opens on a folder rather than on its recent files, so
    // that its location entry, once shown, is not emptied by a later move to
    // a folder: settings kept in a key file instead of in memory.
    std::filesystem::create_directories(home().config() / "glib-2.0/settings");
    std::ofstream(home().config() / "glib-2.0/settings/keyfile")
        << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
    e2e::Environment environment = this->environment();
    environment.set("GSETTINGS_BACKEND", "keyfile");
    start_at("/files.html", environment);
    const e2e::WindowInfo window = main_window();
    const nlohmann::json boxes = wait(page_report("load", hosts().production)).json.at("boxes");

    // A multiple-file input: a file chooser, modal over the window.
    click_element(window.id, boxes.at("files"));
    auto dialog = x11().wait_for_window(e2e::WindowQuery::titled("Open File"), 20s);
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(dialog->pid, shell_->pid());
    // Cancelling leaves the input empty.
    ASSERT_TRUE(x11().close(dialog->id));
    const Report cancelled = wait(page_report("cancel", hosts().production), 20s);
    EXPECT_EQ(cancelled.string("input"), "files");
    EXPECT_TRUE(cancelled.json.at("files").empty());
    ASSERT_TRUE(x11().wait_until_gone(dialog->id, 10s));

    // A directory input: a folder chooser.
    const std::size_t mark = site().report_count();
    click_element(window.id, boxes.at("folder"));
    auto folder = x11().wait_for_window(e2e::WindowQuery::titled("Select Folder"), 20s);
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_TRUE(x11().close(folder->id));
    EXPECT_EQ(wait(page_report("cancel", hosts().production), 20s, mark).string("input"), "folder");
    ASSERT_TRUE(x11().wait_until_gone(folder->id, 10s));

    // Choosing a file hands it to the page.
    click_element(window.id, boxes.at("files"));
    dialog = x11().wait_for_window(e2e::WindowQuery::titled("Open File"), 20s);
    ASSERT_TRUE(dialog) << dialog.error();
    // Type the path into the chooser, as a user would, once the keyboard is
    // the chooser's: a "/" opens its location entry, the rest of the path and
    // Return follow. Should the chooser still empty the entry (as it does
    // when it moves from recent files to a folder after the typing), the
    // path is typed again, all of it selected first so that it replaces
    // what is there, until the page has the file.
    ASSERT_TRUE(x11().focus(dialog->id));
    ASSERT_TRUE(x11().wait_for_focus(dialog->id, 10s));
    const std::size_t before_choice = site().report_count();
    const auto changed_report = [&] {
        return site().wait_for_report(page_report("change", hosts().production), 0ms,
                                      before_choice);
    };
    int typed = 0;
    while (typed < 5 && !changed_report()) {
        ++typed;
        ASSERT_TRUE(x11().key("ctrl+a"));
        ASSERT_TRUE(x11().type(chosen.string()));
        ASSERT_TRUE(x11().key("Return"));
        if (x11().wait_until_gone(dialog->id, 3s)) break;
    }
    std::cout << "typed the path " << typed << " time(s)\n";
    const Report changed = wait(page_report("change", hosts().production), 20s, before_choice);
    EXPECT_EQ(changed.string("input"), "files");
    EXPECT_EQ(changed.json.at("files"), nlohmann::json::array({"pick-me.txt"}));
}

// Files dragged onto the web view are the framework's, never the page's. A
// text drag, which stays WebKit's, shows that the drag itself works.
TEST_F(Shell, DroppedFilesNeverReachThePageAsDomEvents) {
    const std::filesystem::path file = home().path() / "dropped.txt";
    std::ofstream(file) << "dropped";
    start_at("/drop.html");
    const e2e::WindowInfo window = main_window();
    const Report load = wait(page_report("load", hosts().production));
    const e2e::Point zone = e2e::centre(on_screen(window.id, load.json.at("zone")));

    struct Drag {
        std::vector<std::string> argv;
        bool reaches_page;
    };
    for (const Drag& drag : {Drag{{DRAG_SOURCE_PATH, "--text", "hello"}, true},
                             Drag{{DRAG_SOURCE_PATH, "--files", file.string()}, false}}) {
        SCOPED_TRACE(drag.argv[1]);
        e2e::Process& source = launch(drag.argv);
        auto from = x11().wait_for_window(e2e::WindowQuery::titled("drag source"), 20s);
        ASSERT_TRUE(from) << from.error() << source.errors();
        ASSERT_TRUE(e2e::wait_until([&] { return e2e::has_said(source, "ready"); }, 10s));
        // The DOM drag events the page has seen so far.
        const nlohmann::json before =
            wait(page_report("alive", hosts().production), 10s, site().report_count())
                .json.at("counts");
        const std::size_t mark = site().report_count();
        ASSERT_TRUE(e2e::drag_from_source(x11(), source, *from, zone)) << "drag source said:\n"
                                                                       << source.output();
        if (drag.reaches_page) {
            const Report dropped = wait(page_report("drop", hosts().production), 20s, mark);
            EXPECT_EQ(dropped.string("text"), "hello");
        } else {
            // The framework has handled the drop and told the page; a report
            // after that still shows no new DOM drag event of any kind, and
            // the page was not replaced by the dropped file.
            const Report handled =
                wait(page_report("framework-drop", hosts().production), 20s, mark);
            EXPECT_EQ(handled.json.at("counts"), before) << handled.text;
            const Report alive =
                wait(page_report("alive", hosts().production), 10s, site().report_count());
            EXPECT_EQ(alive.json.at("counts"), before) << alive.text;
            EXPECT_EQ(alive.string("loadId"), load.string("loadId"));
            const auto after = site().reports();
            for (std::size_t i = mark; i < after.size(); ++i) {
                EXPECT_NE(after[i].string("kind"), "drop") << after[i].text;
            }
        }
        ASSERT_TRUE(e2e::wait_until([&] { return e2e::has_said(source, "ended"); }, 10s));
        source.signal(SIGTERM);
        ASSERT_TRUE(source.wait(10s));
    }
}

TEST_F(Shell, AnEndedContentProcessReloadsThePageAndTheRecordArrivesAgain) {
    e2e::Process& shell = start_at("/device.html");
    const Report first = settled_after(hosts().production, 3);
    expect_record_everywhere(first, record, 3);

    const auto web_processes = shell.descendants_named("WebKitWebProcess");
    ASSERT_FALSE(web_processes.empty()) << e2e::describe(shell.descendants());
    for (const auto& process : web_processes) ::kill(process.pid, SIGKILL);

    const Report again = settled_after(hosts().production, 2, [&](const nlohmann::json& j) {
        return j.value("loadId", "") != first.string("loadId");
    });
    expect_record_everywhere(again, record, 2);
    EXPECT_TRUE(shell.running());
}

TEST_F(Shell, ClosingTheWindowEndsTheProcessWithZeroAndLeavesNothingBehind) {
    e2e::Process& shell = start_at("/device.html");
    const e2e::WindowInfo window = main_window();
    wait(page_report("load", hosts().production));
    ASSERT_FALSE(shell.descendants().empty());

    ASSERT_TRUE(x11().close(window.id));
    const auto status = shell.wait(30s);
    ASSERT_TRUE(status) << "the shell did not exit";
    EXPECT_TRUE(status->success()) << status->describe() << "\n" << shell.errors();
    const auto left = e2e::wait_no_stray_processes(10s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);

    // Web data (here the page's local storage) was kept in the shell's own
    // store, named by its application identifier, under the data folder.
    const auto store = home().data() / std::string(vorpel::identity::app_identifier);
    ASSERT_TRUE(std::filesystem::is_directory(store)) << store;
    bool has_local_storage = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
        has_local_storage =
            has_local_storage || entry.path().string().find("localstorage") != std::string::npos;
    }
    EXPECT_TRUE(has_local_storage) << store;
}

TEST_F(Shell, WithoutADisplayItExitsWith101AndSaysWhy) {
    e2e::Environment environment = this->environment();
    environment.unset("DISPLAY");
    e2e::Process& shell = launch({e2e::shell_path()}, environment);
    const auto status = shell.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 101) << status->describe();
    EXPECT_NE(shell.errors().find("error while running the application: cannot open display"),
              std::string::npos)
        << shell.errors();
    EXPECT_EQ(x11().count_windows(), 0);
}

}  // namespace
