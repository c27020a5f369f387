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
             {hosts().production, hosts().www, hosts().api, hosts().foreign, deeper(), sibling()}) {
            site().serve_directory(host, fixtures() / "bridge");
        }
    }

    static std::string deeper() { return "app." + hosts().www; }
    // A sibling of the production host: another site's page on a subdomain.
    static std::string sibling() { return "evil." + hosts().production; }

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

// One frame showing one document after another, some with the same URL:
// every call is judged by the document that makes it, also right after the
// frame showed another one (this site's page, the same URL as a sandboxed
// document with an opaque origin, another site's page, this site's again).
TEST_F(Bridge, EachDocumentOfAFrameIsJudgedAsItselfCallAfterCall) {
    start_at("https://" + hosts().production + "/documents.html?foreign=" + hosts().foreign);
    const Report report = wait(page_report("documents", hosts().production));
    const nlohmann::json ok = nlohmann::json::array({"ok", "0.1.0"});
    const nlohmann::json refused = nlohmann::json::array({"err", refused_version});
    const struct {
        std::string origin;
        nlohmann::json result;
    } expected[] = {
        {"https://" + hosts().production, ok},
        {"null", refused},
        {"https://" + hosts().foreign, refused},
        {"https://" + hosts().production, ok},
    };
    const nlohmann::json& rows = report.json.at("rows");
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("document " + std::to_string(i));
        EXPECT_EQ(rows[i].at("origin"), expected[i].origin);
        EXPECT_EQ(
            rows[i].at("results"),
            nlohmann::json::array({expected[i].result, expected[i].result, expected[i].result}));
    }
}

std::string domain_url(std::string_view origin, std::string_view name, std::string_view set,
                       std::string_view rest = "") {
    return std::string(origin) + "/domain.html?name=" + std::string(name) + "&set=" + encode(set) +
           std::string(rest);
}

// document.domain cannot be relaxed in any frame: a page of a sibling host,
// of a deeper subdomain or of another port that sets it finds a trusted page
// that set it too as cross-origin as before, and can neither call its bridge
// nor listen through it; the trusted pages still call their own, and a
// same-origin frame of the site is still reached and answered.
TEST_F(Bridge, DocumentDomainOpensNoTrustedPageToAnotherOrigin) {
    e2e::SiteOptions options;
    options.https_port = 8443;
    auto other_port = e2e::Site::start(options);
    ASSERT_TRUE(other_port) << other_port.error();
    other_port->serve_directory(hosts().production, fixtures() / "bridge");

    const std::string apex = "https://" + hosts().production;
    const std::string www = "https://" + hosts().www;
    const std::string evil = "https://" + sibling();
    const std::string app_www = "https://" + deeper();
    const std::string port = apex + ":8443";
    const std::string& p = hosts().production;
    struct Pair {
        std::string frame;     // a frame of the driver page
        std::string attacker;  // report names
        std::string victim;
        std::string attacker_host;  // empty: the other port's site
        bool attacker_on_other_port = false;
    };
    const std::vector<Pair> pairs = {
        {domain_url(evil, "a1", p, "&reach=frame&frame=" + encode(domain_url(apex, "v1", p))), "a1",
         "v1", sibling()},
        {domain_url(apex, "v2", p, "&frame=" + encode(domain_url(evil, "a2", p, "&reach=parent"))),
         "a2", "v2", sibling()},
        {domain_url(evil, "a3", p, "&reach=frame&frame=" + encode(domain_url(www, "v3", p))), "a3",
         "v3", sibling()},
        {domain_url(app_www, "a4", hosts().www,
                    "&reach=frame&frame=" + encode(domain_url(www, "v4", hosts().www))),
         "a4", "v4", deeper()},
        {domain_url(port, "a5", p, "&reach=frame&frame=" + encode(domain_url(apex, "v5", p))), "a5",
         "v5", "", true},
    };
    std::string driver =
        "https://" + hosts().foreign + "/frames.html?frame=" +
        encode(
            domain_url(apex, "s6", p, "&reach=frame&frame=" + encode(domain_url(apex, "c6", p))));
    for (const Pair& pair : pairs) driver += "&frame=" + encode(pair.frame);
    start_at(driver);

    const auto named = [](const std::string& name) {
        return page_report("domain", "",
                           [name](const nlohmann::json& j) { return j.value("name", "") == name; });
    };
    const nlohmann::json ok = nlohmann::json::array({"ok", "0.1.0"});
    const nlohmann::json refused = nlohmann::json::array({"err", refused_version});
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.attacker);
        const Report victim = wait(named(pair.victim));
        EXPECT_EQ(victim.json.at("own"), ok);
        EXPECT_EQ(victim.json.at("after"), victim.json.at("before"));
        EXPECT_EQ(victim.json.at("assigned"), "returned");
        EXPECT_EQ(victim.json.at("configurable"), false);
        EXPECT_EQ(victim.json.at("redefined"), false);

        Report attacker;
        if (pair.attacker_on_other_port) {
            auto report = other_port->wait_for_report(named(pair.attacker), e2e::shell_startup);
            ASSERT_TRUE(report) << shell_->errors();
            attacker = *report;
        } else {
            attacker = wait(named(pair.attacker));
        }
        if (!pair.attacker_host.empty()) {
            EXPECT_EQ(attacker.host, pair.attacker_host);
        }
        EXPECT_EQ(attacker.json.at("after"), attacker.json.at("before"));
        EXPECT_EQ(attacker.json.at("own"), refused);
        EXPECT_EQ(attacker.json.at("other"),
                  (nlohmann::json{{"reached", false}, {"error", "SecurityError"}}));
    }
    // The site's own frames, which need no document.domain, still reach each
    // other's bridge.
    const Report site_page = wait(named("s6"));
    EXPECT_EQ(site_page.json.at("own"), ok);
    EXPECT_EQ(site_page.json.at("other"),
              (nlohmann::json{{"reached", true},
                              {"invoke", ok},
                              {"listen", nlohmann::json::array({"ok", "listening"})}}));
    EXPECT_EQ(wait(named("c6")).json.at("own"), ok);
}

// Pages that leave and come back through the history: a production page
// hears nothing while another page is shown (a www. page emits 25 events it
// listens to), and it comes back as a fresh page whose calls are answered;
// a foreign page that comes back gets the refusal again, not silence.
TEST_F(Bridge, APageThatLeftHearsNothingAndComesBackWithAWorkingBridge) {
    // Served as a browser may keep it in its back/forward cache: the test
    // site's default, no-store, would keep it out of there.
    std::ifstream file(fixtures() / "bridge" / "history.html", std::ios::binary);
    site().route("*", "/history.html",
                 e2e::Response::make(200, "text/html; charset=utf-8",
                                     std::string(std::istreambuf_iterator<char>(file), {}),
                                     {{"Cache-Control", "private, max-age=0"}}));
    const std::string history = "/history.html?role=";
    const std::string foreign = "https://" + hosts().foreign + history + "foreign&next=" +
                                encode("https://" + hosts().production + history + "back");
    start_at("https://" + hosts().production + history + "home&next=" +
             encode("https://" + hosts().www + history + "pinger") + "&then=" + encode(foreign));

    const auto visit = [](const std::string& role, int n) {
        return page_report(role, "",
                           [n](const nlohmann::json& j) { return j.value("visit", 0) == n; });
    };
    const nlohmann::json ok = nlohmann::json::array({"ok", "0.1.0"});
    const nlohmann::json refused = nlohmann::json::array({"err", refused_version});
    const Report first = wait(visit("home", 1));
    EXPECT_EQ(first.json.at("version"), ok);
    EXPECT_EQ(first.json.at("heard"), 0);
    wait(page_report("pinged", hosts().www));
    const Report again = wait(visit("home", 2));
    // Left without being kept: pagehide said it was not persisted.
    EXPECT_EQ(again.json.at("kept"), "false");
    EXPECT_EQ(again.json.at("how"), "back_forward");
    EXPECT_EQ(again.json.at("version"), ok);
    EXPECT_EQ(again.json.at("heard"), 0);

    const Report outside = wait(visit("foreign", 1));
    EXPECT_EQ(outside.json.at("version"), refused);
    const Report back = wait(visit("foreign", 2));
    EXPECT_EQ(back.json.at("kept"), "false");
    EXPECT_EQ(back.json.at("how"), "back_forward");
    EXPECT_EQ(back.json.at("version"), refused);
}

// An identifier with a NUL or a lone surrogate is refused whole, with the
// refusal text naming it as sent, never run as the shorter identifier a C
// string would make of it. Values that cannot be read as text, and text
// that is not Unicode, fail as rejected promises with texts that say which
// argument.
TEST_F(Bridge, OddIdentifiersAreRefusedWholeAndEveryFailureIsATextualRejection) {
    start_at("https://" + hosts().production + "/shapes.html");
    const Report report = wait(page_report("shapes", hosts().production));
    const std::vector<std::string> sent = {
        "plugin:app|version<U+0000>", "plugin:app|version<U+0000>x",
        "<U+0000>plugin:app|version", "plugin:app|version<U+D800>",
        "plugin:app|<U+DC00>version", "plugin:app|version<U+D83D><U+DE00>"};
    const nlohmann::json& identifiers = report.json.at("identifiers");
    ASSERT_EQ(identifiers.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i]);
        const nlohmann::json& r = identifiers.at(i);
        EXPECT_EQ(r.at("id"), sent[i]);
        EXPECT_EQ(r.at("settled"), "err");
        EXPECT_EQ(r.at("text"), "Command " + sent[i] + " not allowed by ACL");
        EXPECT_EQ(r.at("asSent"), true);
    }

    const auto rejected = [](std::string text) {
        return nlohmann::json{{"settled", "err"}, {"type", "string"}, {"text", std::move(text)}};
    };
    const auto unreadable = [&](const char* name, const char* command) {
        return rejected(std::string("invalid argument \"") + name + "\" of command \"" + command +
                        "\": expected a string");
    };
    const nlohmann::json& shapes = report.json.at("shapes");
    EXPECT_EQ(shapes.at("throwingIdentifier"),
              rejected("the command identifier could not be read as text"));
    EXPECT_EQ(shapes.at("bareIdentifier"),
              rejected("the command identifier could not be read as text"));
    EXPECT_EQ(shapes.at("emitBare"), unreadable("event", "emit"));
    EXPECT_EQ(shapes.at("emitToBare"), unreadable("target", "emit_to"));
    EXPECT_EQ(shapes.at("listenBare"), unreadable("event", "listen"));
    EXPECT_EQ(shapes.at("loneInEvent"),
              rejected("invalid argument \"event\" of command \"emit\": text with a lone "
                       "surrogate is not Unicode"));
    EXPECT_EQ(shapes.at("loneInPayload"),
              rejected("invalid argument \"payload\" of command \"emit\": text with a lone "
                       "surrogate is not Unicode"));
    EXPECT_EQ(shapes.at("throwingGetter"), rejected("getter"));
    // Well-formed text outside ASCII reaches the native side whole.
    EXPECT_EQ(shapes.at("pairInEvent").at("type"), "string");
    EXPECT_EQ(shapes.at("pairInEvent").at("text").get<std::string>().rfind("invalid event name", 0),
              0u);
}

// A bridge kept from a frame that was removed, or whose document was
// replaced, answers every call with a text that says why.
TEST_F(Bridge, ABridgeKeptFromAFrameThatWentAnswersWhy) {
    start_at("https://" + hosts().production + "/kept.html");
    const Report report = wait(page_report("kept", hosts().production));
    const nlohmann::json ok = nlohmann::json::array({"ok", "0.1.0"});
    const nlohmann::json removed =
        nlohmann::json::array({"err", "the calling document's frame was removed"});
    const nlohmann::json replaced =
        nlohmann::json::array({"err", "the calling document is no longer shown in its frame"});
    EXPECT_EQ(report.json.at("beforeRemoval"), ok);
    EXPECT_EQ(report.json.at("removedInvoke"), removed);
    EXPECT_EQ(report.json.at("removedListen"), removed);
    EXPECT_EQ(report.json.at("replacedInvoke"), replaced);
    EXPECT_EQ(report.json.at("replacedListen"), replaced);
    EXPECT_EQ(report.json.at("after"), ok);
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
