// The command bridge in the shell binary as built: pages of the test site,
// playing the production host, its www. and api. hosts, other hosts, ports
// and schemes, call window.__ORRERY__ and report what they got.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/drag_from_source.hpp"
#include "e2e/shell_under_test.hpp"

#ifndef DRAG_SOURCE_PATH
#error "DRAG_SOURCE_PATH must be defined by the build"
#endif

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::page_report;
using e2e::Report;

const std::string refused_version = "Command plugin:app|version not allowed by ACL";

std::string encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0xF];
        }
    }
    return out;
}

class Bridge : public e2e::ShellTest {
  protected:
    void SetUp() override {
        e2e::ShellTest::SetUp();
        if (HasFatalFailure()) return;
        for (const std::string& host :
             {hosts().production, hosts().www, hosts().api, hosts().foreign, deeper()}) {
            site().serve_directory(host, fixtures() / "bridge");
        }
    }

    static std::string deeper() { return "app." + hosts().www; }

    // What call.html on `url` got for each identifier.
    nlohmann::json results_of(const std::string& url, const std::string& host) {
        start_at(url);
        return wait(page_report("results", host)).json.at("results");
    }
};

std::string call_url(std::string_view host, std::string_view ids, std::string_view scheme = "https",
                     std::string_view port = "") {
    return std::string(scheme) + "://" + std::string(host) + std::string(port) +
           "/call.html?ids=" + encode(ids);
}

TEST_F(Bridge, TheProductionPageIsAnsweredAsTheApplicationsOwn) {
    const auto results = results_of(
        call_url(
            hosts().production,
            "plugin:app|version,plugin:app|name,plugin:app|identifier,plugin:app|orrery_version,"
            "plugin:app|bundle_type,plugin:app|supports_multiple_windows"),
        hosts().production);
    EXPECT_EQ(results.at("plugin:app|version"), nlohmann::json::array({"ok", "0.1.0"}));
    EXPECT_EQ(results.at("plugin:app|name"), nlohmann::json::array({"ok", "Vorpel Dovuva"}));
    EXPECT_EQ(results.at("plugin:app|identifier"),
              nlohmann::json::array({"ok", "com.vorpeldovuva.desktop"}));
    EXPECT_EQ(results.at("plugin:app|orrery_version"), nlohmann::json::array({"ok", "0.1.0"}));
    // Null in a build tree; "deb" when the program runs from the Debian package.
    EXPECT_EQ(results.at("plugin:app|bundle_type"),
              nlohmann::json::array({"ok", e2e::expected_bundle_type()}));
    EXPECT_EQ(results.at("plugin:app|supports_multiple_windows"),
              nlohmann::json::array({"ok", true}));
}

TEST_F(Bridge, RefusalsAndUnroutableCallsGetTheirExactTexts) {
    const auto results = results_of(
        call_url(hosts().production,
                 "plugin:window|close,plugin:log|log,plugin:Window|title,plugin:tray|new,x"),
        hosts().production);
    EXPECT_EQ(results.at("plugin:window|close"),
              nlohmann::json::array({"err", "Command plugin:window|close not allowed by ACL"}));
    EXPECT_EQ(results.at("plugin:log|log"),
              nlohmann::json::array({"err", "Command plugin:log|log not allowed by ACL"}));
    EXPECT_EQ(results.at("plugin:Window|title"),
              nlohmann::json::array({"err", "Command plugin:Window|title not allowed by ACL"}));
    EXPECT_EQ(results.at("plugin:tray|new"),
              nlohmann::json::array({"err", "plugin tray not found"}));
    EXPECT_EQ(results.at("x"), nlohmann::json::array({"err", "Command x not found"}));
}

// The www. and api. hosts have remote grants; every other caller is refused,
// an application command from a remote page included.
TEST_F(Bridge, EachHostAndOriginGetsWhatItsGrantsSay) {
    struct Case {
        std::string url;
        std::string host;  // where its report arrives
        nlohmann::json version;
        nlohmann::json app_command;
    };
    const nlohmann::json ok = nlohmann::json::array({"ok", "0.1.0"});
    const nlohmann::json refused = nlohmann::json::array({"err", refused_version});
    const nlohmann::json x_refused = nlohmann::json::array({"err", "Command x not allowed by ACL"});
    const std::vector<Case> cases = {
        {call_url(hosts().www, "plugin:app|version,x"), hosts().www, ok, x_refused},
        {call_url(hosts().api, "plugin:app|version,x"), hosts().api, ok, x_refused},
        {call_url(hosts().foreign, "plugin:app|version,x"), hosts().foreign, refused, x_refused},
        {call_url(deeper(), "plugin:app|version,x"), deeper(), refused, x_refused},
    };
    // The shell follows one chain of redirects: each case's page is the
    // start page of a fresh shell.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::size_t mark = site().report_count();
        e2e::Process& shell = start_at(c.url);
        const Report report = wait(page_report("results", c.host), e2e::shell_startup, mark);
        EXPECT_EQ(report.json.at("results").at("plugin:app|version"), c.version);
        EXPECT_EQ(report.json.at("results").at("x"), c.app_command);
        shell.signal(SIGTERM);
        shell.wait(20s);
    }
}

// The production host over plain http, and on another port, are other
// origins: refused.
TEST_F(Bridge, OtherSchemesAndPortsOfTheProductionHostAreRefused) {
    e2e::SiteOptions options;
    options.https_port = 8443;
    options.http_port = 80;
    auto other = e2e::Site::start(options);
    ASSERT_TRUE(other) << other.error();
    other->serve_directory(hosts().production, fixtures() / "bridge");
    for (const std::string& url :
         {call_url(hosts().production, "plugin:app|version", "http"),
          call_url(hosts().production, "plugin:app|version", "https", ":8443")}) {
        SCOPED_TRACE(url);
        const std::size_t mark = other->report_count();
        e2e::Process& shell = start_at(url);
        auto report = other->wait_for_report(page_report("results"), e2e::shell_startup, mark);
        ASSERT_TRUE(report) << shell.errors();
        EXPECT_EQ(report->json.at("results").at("plugin:app|version"),
                  nlohmann::json::array({"err", refused_version}));
        shell.signal(SIGTERM);
        shell.wait(20s);
    }
}

// A call is judged by the frame that makes it, not by the page around it.
TEST_F(Bridge, FramesAreJudgedByTheirOwnDocument) {
    // A foreign frame inside a production page: refused.
    start_at("https://" + hosts().production +
             "/frame.html?frame=" + encode(call_url(hosts().foreign, "plugin:app|version")));
    const Report foreign = wait(page_report("results", hosts().foreign));
    EXPECT_EQ(foreign.json.at("framed"), true);
    EXPECT_EQ(foreign.json.at("results").at("plugin:app|version"),
              nlohmann::json::array({"err", refused_version}));
    shell_->signal(SIGTERM);
    shell_->wait(20s);

    // A production frame inside a foreign page: admitted.
    const std::size_t mark = site().report_count();
    start_at("https://" + hosts().foreign +
             "/frame.html?frame=" + encode(call_url(hosts().production, "plugin:app|version")));
    const Report production =
        wait(page_report("results", hosts().production), e2e::shell_startup, mark);
    EXPECT_EQ(production.json.at("framed"), true);
    EXPECT_EQ(production.json.at("results").at("plugin:app|version"),
              nlohmann::json::array({"ok", "0.1.0"}));
}

// Calls a foreign frame starts right before it navigates to the production
// host are judged by the foreign document that made them: none of the 500
// reaches the production page's listener; the production page that follows
// in the same frame is heard.
TEST_F(Bridge, CallsInFlightDuringANavigationAreJudgedByThePageThatMadeThem) {
    const std::string next = "https://" + hosts().production + "/control.html";
    const std::string leaker = "https://" + hosts().foreign + "/leaker.html?next=" + encode(next);
    start_at("https://" + hosts().production + "/leak.html?frame=" + encode(leaker));
    const Report seen = wait(page_report("seen", hosts().production));
    EXPECT_EQ(seen.json.at("seen").at("control"), 1);
    EXPECT_EQ(seen.json.at("seen").at("leak"), 0);
    EXPECT_TRUE(site().wait_for_request(
        [](const e2e::Request& r) { return r.path == "/leaker.html"; }, 1s));
}

// Nothing a page can reach holds the key, the bridge cannot be replaced, and
// a page that replaces JSON or Promise does not bend it.
TEST_F(Bridge, APageCanNeitherFindTheKeyNorReplaceTheBridge) {
    start_at("https://" + hosts().production + "/hostile.html");
    const Report report = wait(page_report("findings", hosts().production));
    const nlohmann::json& findings = report.json.at("findings");
    EXPECT_EQ(findings.at("writable"), false);
    EXPECT_EQ(findings.at("configurable"), false);
    EXPECT_EQ(findings.at("replaced"), false);
    EXPECT_EQ(findings.at("frozen"), true);
    EXPECT_EQ(findings.at("keyLike"), false);
    EXPECT_EQ(findings.at("messageHandlers"), false);
    EXPECT_EQ(findings.at("version"), "0.1.0");
}

// A file dropped on the window reaches a page listener of the framework's
// drop event with its path, and no DOM drop event.
TEST_F(Bridge, ADroppedFileReachesAPageListenerOfTheDropEvent) {
    const std::filesystem::path file = home().path() / "dropped.txt";
    std::ofstream(file) << "dropped";
    start_at("https://" + hosts().production + "/listen.html");
    auto window =
        x11().wait_for_window(e2e::WindowQuery::of_pid(shell_->pid()), e2e::shell_startup);
    ASSERT_TRUE(window) << window.error();
    const Report listening = wait(page_report("listening", hosts().production));
    const e2e::Point zone = e2e::centre(on_screen(window->id, listening.json.at("zone")));

    e2e::Process& source = launch({DRAG_SOURCE_PATH, "--files", file.string()});
    auto from = x11().wait_for_window(e2e::WindowQuery::titled("drag source"), 20s);
    ASSERT_TRUE(from) << from.error() << source.errors();
    ASSERT_TRUE(e2e::wait_until([&] { return e2e::has_said(source, "ready"); }, 10s));
    ASSERT_TRUE(e2e::drag_from_source(x11(), source, *from, zone)) << "drag source said:\n"
                                                                   << source.output();
    const Report dropped = wait(page_report("drag-drop", hosts().production), 20s);
    const nlohmann::json& event = dropped.json.at("event");
    EXPECT_EQ(event.at("event"), "orrery://drag-drop");
    EXPECT_EQ(event.at("payload").at("paths"), nlohmann::json::array({file.string()}));
    EXPECT_TRUE(event.at("payload").at("position").contains("x"));
    for (const Report& r : site().reports()) EXPECT_NE(r.string("kind"), "dom-drop");
    source.signal(SIGTERM);
    source.wait(10s);
}

}  // namespace
