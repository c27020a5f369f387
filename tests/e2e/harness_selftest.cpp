// Tests of the end-to-end harness itself: its processes, its test site (seen
// through a libsoup client that trusts only what the sandbox made trusted),
// its X11 helpers (on a window the test draws itself), and all of it together
// on a bare WebKitGTK program (bench/startup/bare_webkit).
#include <e2e/fixture.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#ifndef BARE_WEBKIT_PATH
#error "BARE_WEBKIT_PATH must be defined by the build"
#endif

namespace {

using namespace std::chrono_literals;
using e2e::hosts;

// A killed process stays in the process list as a zombie until its parent reaps it, so state Z
// counts as dead.
bool alive(pid_t pid) {
    const auto all = e2e::list_processes();
    return std::any_of(all.begin(), all.end(),
                       [&](const e2e::ProcessInfo& p) { return p.pid == pid && p.state != 'Z'; });
}

// Turns a failed start into an exception, which GoogleTest reports as a failure of the running
// test. Tests can then use the Process directly; the one about a failing start calls
// e2e::Process::spawn itself.
e2e::Process spawn(std::vector<std::string> argv,
                   e2e::Environment environment = e2e::Environment::current()) {
    e2e::SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    auto process = e2e::Process::spawn(std::move(options));
    if (!process) throw std::runtime_error(process.error());
    return std::move(*process);
}

// ------------------------------------------------------------------ Process

TEST(Process, CapturesOutputErrorsAndExitCode) {
    auto environment = e2e::Environment::current();
    environment.set("E2E_PROBE", "seen").unset("HOME");
    // ${HOME-unset} expands to the word "unset" when the variable does not exist, but to nothing
    // when it is merely empty, so the output tells a removed variable from a blank one.
    auto process = spawn({"sh", "-c", "echo \"$E2E_PROBE ${HOME-unset}\"; echo oops >&2; exit 3"},
                         environment);
    const auto status = process.wait(10s);
    ASSERT_TRUE(status);
    // A normal exit has signal 0; a killed program is told apart by a signal number.
    EXPECT_EQ(*status, (e2e::ExitStatus{.code = 3, .signal = 0}));
    EXPECT_FALSE(status->success());
    EXPECT_EQ(process.output(), "seen unset\n");
    EXPECT_EQ(process.errors(), "oops\n");
}

TEST(Process, WaitTimesOutAndReportsTheKillingSignal) {
    auto process = spawn({"sleep", "30"});
    // A wait that times out returns no status and leaves the program running, so it can be
    // signalled and waited for again.
    EXPECT_FALSE(process.wait(50ms));
    EXPECT_TRUE(process.running());
    process.signal(SIGTERM);
    const auto status = process.wait(5s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->exited());
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_EQ(status->describe(), "killed by signal 15 (Terminated)");
}

// The failure has to come from spawn itself, with the program's path in the message, and not later
// as an exit code.
TEST(Process, ReportsAProgramThatCannotStart) {
    e2e::SpawnOptions options;
    options.argv = {"/nonexistent/program"};
    const auto process = e2e::Process::spawn(std::move(options));
    ASSERT_FALSE(process);
    EXPECT_NE(process.error().find("/nonexistent/program"), std::string::npos) << process.error();
}

TEST(Process, FindsWhatAnEndedProgramLeftBehind) {
    // The shell starts a sleep in the background and exits: the sleep is
    // reparented to the harness (the subreaper) and becomes a stray.
    auto process = spawn({"sh", "-c", "sleep 30 & echo $!"});
    ASSERT_TRUE(process.wait(10s));
    // $! is the process ID of the background sleep, and it is the shell's whole output, so the
    // text converts directly to a number.
    const pid_t orphan = std::stoi(process.output());

    const auto strays = e2e::stray_processes();
    // Exactly one is expected, so a stray left by an earlier test would fail here too; the message
    // then lists what was found.
    ASSERT_EQ(strays.size(), 1u) << e2e::describe(strays);
    EXPECT_EQ(strays[0].pid, orphan);
    EXPECT_EQ(strays[0].parent, getpid());
    EXPECT_EQ(strays[0].name, "sleep");
    // The wait returns the strays that remain when time is up. The sleep lasts 30 seconds, so it
    // is still there after 100 ms.
    EXPECT_EQ(e2e::wait_no_stray_processes(100ms).size(), 1u);

    e2e::kill_stray_processes();
    EXPECT_TRUE(e2e::stray_processes().empty());
    EXPECT_FALSE(alive(orphan));
}

TEST(Process, KillTreeTakesDescendantsAlong) {
    auto process = spawn({"sh", "-c", "sleep 30 & sleep 30 & wait"});
    // The shell starts its children in its own time, so the test waits until both exist. The
    // shell's closing "wait" keeps it alive as their parent.
    ASSERT_TRUE(e2e::wait_until([&] { return process.descendants_named("sleep").size() == 2; }, 5s))
        << e2e::describe(process.descendants());
    // The list is taken before the kill, because afterwards the processes can no longer be found
    // through their parent.
    const auto sleeps = process.descendants_named("sleep");
    // A running program's descendants are not strays.
    EXPECT_TRUE(e2e::stray_processes().empty());

    process.kill_tree();
    // No wait() comes before this: kill_tree() itself has to collect the exit status.
    ASSERT_TRUE(process.exit_status());
    EXPECT_EQ(process.exit_status()->signal, SIGKILL);
    EXPECT_TRUE(e2e::wait_no_stray_processes(2s).empty());
    for (const auto& sleep : sleeps) EXPECT_FALSE(alive(sleep.pid)) << sleep.pid;
}

// --------------------------------------------------------------------- Site

struct Fetched {
    // Stays 0 when no HTTP answer arrived, for example after a refused TLS handshake.
    unsigned status = 0;
    std::string body;
    std::string content_type;
    std::string disposition;
    // Filled when the URL is bad or the exchange fails. An answer with an error status such as 404
    // leaves it empty.
    std::string error;
};

// Fetches a URL with a libsoup session of its own, with the default TLS
// database: the system bundle, into which the sandbox put the test authority.
Fetched fetch(const std::string& method, const std::string& url, const std::string& body = "") {
    Fetched result;
    SoupSession* session = soup_session_new();
    SoupMessage* message = soup_message_new(method.c_str(), url.c_str());
    if (message == nullptr) {
        g_object_unref(session);
        result.error = "bad URL " + url;
        return result;
    }
    // An empty body means none is sent, which is what the GET calls rely on.
    if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(message, "text/plain", bytes);
        // The message holds its own reference to the bytes, so this one can be dropped before
        // sending.
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    // Blocks until the whole body has been read. It returns null, with the error set, when the
    // exchange fails, not for an HTTP error status.
    GBytes* answer = soup_session_send_and_read(session, message, nullptr, &error);
    if (answer == nullptr) {
        result.error = error->message;
        g_error_free(error);
    } else {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
        // GBytes may give a null pointer for an empty body, as after a 204, and assign() must not
        // be handed null.
        result.body.assign(data != nullptr ? data : "", size);
        g_bytes_unref(answer);
        result.status = soup_message_get_status(message);
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) {
            result.content_type = type;
        }
        if (const char* d = soup_message_headers_get_one(headers, "Content-Disposition")) {
            result.disposition = d;
        }
    }
    g_object_unref(message);
    g_object_unref(session);
    return result;
}

// Gives each test a site of its own, so its request log, reports and routes start empty and the
// tests can check exact counts. The test body runs only if SetUp() succeeded, which is what makes
// the dereference in site() valid.
class SiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_FAIL returns from SetUp() here, so no site is started when the sandbox check
        // reports a problem.
        if (const std::string problem = e2e::check_sandbox(); !problem.empty()) {
            GTEST_FAIL() << problem;
        }
        auto site = e2e::Site::start();
        ASSERT_TRUE(site) << site.error();
        site_.emplace(std::move(*site));
    }
    // Runs after a failed SetUp() too; resetting an empty optional does nothing.
    void TearDown() override { site_.reset(); }

    e2e::Site& site() { return *site_; }

  private:
    std::optional<e2e::Site> site_;
};

TEST_F(SiteTest, AnswersFilesRoutesAndHarnessPathsOnEveryHost) {
    site().serve_directory(hosts().production, e2e::fixtures_directory() / "selftest/production");
    site().route("*", "/download",
                 e2e::Response::make(200, "application/octet-stream", "bytes",
                                     {{"Content-Disposition", "attachment; filename=\"a.bin\""}}));
    site().route(hosts().api, "/data", e2e::Response::make(200, "application/x-unshowable", "?"));
    // A route wins over a file of the same path, on its host only.
    site().route(hosts().production, "/frame.html", e2e::Response::text("routed"));

    struct Case {
        std::string host;
        std::string path;
        unsigned status;
        std::string content_type;
        std::string body_part;
        // Defaults to the requested path, so a case names it only where the two differ. It has to
        // be declared after path, since members are initialised in that order.
        std::string logged_path = path;  // as the site saw it
    };
    // The order of the cases matters: the request log is compared with this table index by index.
    const std::vector<Case> cases = {
        {hosts().production, "/", 200, "text/html", "<title>Harness self-test</title>"},
        {hosts().production, "/index.html", 200, "text/html", "report({"},
        {hosts().production, "/frame.html", 200, "text/plain", "routed"},
        {hosts().production, "/missing.html", 404, "text/plain", "not found"},
        // A path that would climb out of the served directory to
        // tests/e2e/CMakeLists.txt: its dot segments are removed before the
        // site sees it.
        {hosts().production, "/%2e%2e/%2e%2e/%2e%2e/CMakeLists.txt", 404, "text/plain", "not found",
         "/CMakeLists.txt"},
        {hosts().www, "/", 404, "text/plain", "not found"},
        {hosts().foreign, "/download", 200, "application/octet-stream", "bytes"},
        {hosts().api, "/data", 200, "application/x-unshowable", "?"},
        {hosts().foreign, "/__harness.js", 200, "text/javascript", "window.report = function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + c.path);
        const auto got = fetch("GET", e2e::https_url(c.host, c.path));
        // Stops at a failed exchange, as the comparisons below would say nothing useful about an
        // answer that never came.
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(got.status, c.status);
        // Compares the beginning only, as a content type may carry parameters such as a charset.
        EXPECT_TRUE(got.content_type.starts_with(c.content_type)) << got.content_type;
        EXPECT_NE(got.body.find(c.body_part), std::string::npos) << got.body;
    }
    EXPECT_EQ(fetch("GET", e2e::https_url(hosts().www, "/download")).disposition,
              "attachment; filename=\"a.bin\"");

    // Every request was logged, in order, with its host and path.
    const auto log = site().requests();
    // Nine cases and the extra download request make ten entries; the loop below compares the
    // first nine.
    ASSERT_EQ(log.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(log[i].method, "GET");
        EXPECT_EQ(log[i].host, cases[i].host);
        EXPECT_EQ(log[i].path, cases[i].logged_path);
    }
}

TEST_F(SiteTest, CollectsReportsInOrderAndWaitsForNewOnes) {
    // A report is answered with 204 whether or not it is JSON. Text that does not parse is kept as
    // it came, with a null JSON value, as the second report shows.
    EXPECT_EQ(fetch("POST", e2e::https_url(hosts().www, "/__report"), R"({"n":"1"})").status, 204u);
    EXPECT_EQ(fetch("POST", e2e::https_url(hosts().foreign, "/__report"), "not json").status, 204u);

    auto reports = site().reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].host, hosts().www);
    EXPECT_EQ(reports[0].string("n"), "1");
    EXPECT_EQ(reports[1].host, hosts().foreign);
    EXPECT_TRUE(reports[1].json.is_null());
    EXPECT_EQ(reports[1].text, "not json");

    // An earlier report satisfies a wait from the start, but not one from the
    // current count, which waits for a new report and gives up at the timeout.
    EXPECT_TRUE(site().wait_for_report(e2e::field_is("n", "1"), 10ms));
    // The mark is 2 here, so a wait given it passes over the first two reports, including the one
    // that matches n = 1.
    const auto mark = site().report_count();
    EXPECT_FALSE(site().wait_for_report(e2e::field_is("n", "1"), 100ms, mark));

    // The report is sent a little after the wait has begun: the wait is what
    // is tested here.
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        fetch("POST", e2e::https_url(hosts().api, "/__report"), R"({"n":"2"})");
    });
    // The mark was taken before the thread started, so the report counts even if it arrives before
    // this wait begins.
    const auto second = site().wait_for_report(e2e::field_is("n", "2"), 10s, mark);
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    later.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->host, hosts().api);
}

TEST_F(SiteTest, CountsRequestsForAPathForPagesThatWaitOnThem) {
    // Asks the site as a page would. An answer without a count gives -1, which matches none of the
    // expected values.
    const auto count = [](const std::string& path) {
        const auto got = fetch("GET", e2e::https_url(hosts().foreign, "/__requests?path=" + path));
        EXPECT_EQ(got.status, 200u);
        return nlohmann::json::parse(got.body, nullptr, false).value("count", -1);
    };
    EXPECT_EQ(count("/a.html"), 0);
    fetch("GET", e2e::https_url(hosts().production, "/a.html"));
    fetch("GET", e2e::https_url(hosts().www, "/a.html?x=1"));
    // Requests are counted across hosts and without their query: /a.html on production and
    // /a.html?x=1 on www make two.
    EXPECT_EQ(count("/a.html"), 2);
    EXPECT_EQ(count("%2Fa.html"), 2);  // the parameter is decoded
    EXPECT_EQ(count("/b.html"), 0);
    EXPECT_EQ(count(""), 0);
}

TEST_F(SiteTest, HoldsBackADelayedAnswer) {
    site().route(hosts().production, "/slow", e2e::Response::text("late").delayed(300ms));
    // The clock starts before the request, so the measured time covers the whole exchange. Only a
    // lower bound is checked, as a busy machine can make it longer.
    const auto start = e2e::Clock::now();
    const auto got = fetch("GET", e2e::https_url(hosts().production, "/slow"));
    EXPECT_GE(e2e::Clock::now() - start, 300ms);
    EXPECT_EQ(got.body, "late");
}

TEST_F(SiteTest, CertificateIsTrustedOnlyForTheTestHosts) {
    // The same site by address: the certificate names no IP address, so the
    // client refuses it. Trust comes from the test authority plus the name.
    const auto got = fetch("GET", "https://127.0.0.1/");
    // The refusal comes during the TLS handshake, before any HTTP answer, so the status keeps its
    // initial 0.
    EXPECT_EQ(got.status, 0u);
    EXPECT_NE(got.error, "");
}

// --------------------------------------------------------------------- X11

// Page boxes (rectOf in /__harness.js) on the screen: the viewport is the
// window's lower right part, CSS pixels times the device pixel ratio.
TEST(PageBox, IsPlacedInTheViewportAtTheWindowsLowerRight) {
    // Builds the box as a page would report it: position and size in CSS pixels, then the viewport
    // size and the pixel ratio.
    const auto box = [](double x, double y, double w, double h, double vw, double vh,
                        double scale) {
        return nlohmann::json{{"x", x},
                              {"y", y},
                              {"width", w},
                              {"height", h},
                              {"viewportWidth", vw},
                              {"viewportHeight", vh},
                              {"scale", scale}};
    };
    // Placed away from the origin, so a conversion that forgot the window's own position would
    // fail.
    const e2e::Rect window{100, 50, 1280, 800};
    struct Case {
        const char* what;
        nlohmann::json box;
        e2e::Rect expected;
    };
    // Each position is the window's corner, plus what the viewport leaves free, plus the scaled
    // offset. With a viewport 770 high in a window of 800, y is 50 + 30 + 20 = 100. At scale 2 the
    // viewport of 640 by 400 fills the window, so x is 100 + 2 * 10 = 120. Rounding makes 110.4
    // into 110, 70.6 into 71 and 299.5 into 300.
    const std::vector<Case> cases = {
        {"the web view fills the window", box(10, 20, 300, 200, 1280, 800, 1), {110, 70, 300, 200}},
        {"a bar of 30 pixels above it", box(10, 20, 300, 200, 1280, 770, 1), {110, 100, 300, 200}},
        {"fractional CSS pixels round",
         box(10.4, 20.6, 299.5, 200, 1280, 800, 1),
         {110, 71, 300, 200}},
        {"two device pixels per CSS pixel",
         box(10, 20, 150, 100, 640, 400, 2),
         {120, 90, 300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rect = e2e::page_box_on_screen(c.box, window);
        ASSERT_TRUE(rect) << rect.error();
        EXPECT_EQ(*rect, c.expected);
    }
    // Half the size is added to the corner: 110 + 150 = 260 and 70 + 100 = 170.
    EXPECT_EQ(e2e::centre({110, 70, 300, 200}), (e2e::Point{260, 170}));
    // Boxes that cannot be placed must give an error, not a rectangle: no box at all, missing
    // fields, an empty size and a scale of zero.
    for (const nlohmann::json& bad :
         {nlohmann::json(nullptr), nlohmann::json{{"x", 1}, {"y", 2}},
          box(10, 20, 0, 0, 1280, 800, 1), box(10, 20, 300, 200, 1280, 800, 0)}) {
        EXPECT_FALSE(e2e::page_box_on_screen(bad, window)) << bad.dump();
    }
}

// A window drawn by the test itself through a second X connection, with
// every property the helpers read set to a known value.
class X11Helpers : public e2e::SandboxTest {
  protected:
    void SetUp() override {
        e2e::SandboxTest::SetUp();
        // A fatal failure in the base SetUp() does not leave this function by itself, and going on
        // would use an X server that may not have started.
        if (HasFatalFailure()) return;
        display_ = XOpenDisplay(xvfb().display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        // The display is null when SetUp() failed early. Otherwise the connection is closed before
        // the base class tears down.
        if (display_ != nullptr) XCloseDisplay(display_);
        e2e::SandboxTest::TearDown();
    }

    // Creates the window without mapping it, so callers choose whether it becomes visible. The
    // server paints the background colour itself once the window is mapped, so the test needs no
    // drawing code.
    Window make_window(const std::string& title, int x, int y, int width, int height,
                       unsigned long colour, bool override_redirect = false) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        // Such a window bypasses the window manager, as menus and tooltips do, which is how the
        // helpers can tell a popup from a program window.
        attributes.override_redirect = override_redirect ? True : False;
        const Window window =
            XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XStoreName(display_, window, title.c_str());
        // Xlib takes format 32 property data as an array of long, even where a long has 64 bits,
        // so a pid_t must not be passed here.
        const long pid = getpid();
        XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        // Announces that the window wants a message when asked to close; the test looks for that
        // message further down.
        XSetWMProtocols(display_, window, &delete_window, 1);
        return window;
    }

    ::Display* display_ = nullptr;
};

TEST_F(X11Helpers, FindMeasureCountPhotographAndCloseAWindow) {
    const Window window = make_window("probe", 100, 50, 900, 600, 0x336699);
    XSizeHints hints{};
    // The flags tell a reader which fields of the hints are valid; sizes without their flag would
    // be ignored.
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = 640;
    hints.min_height = 480;
    hints.max_width = 1600;
    hints.max_height = 1200;
    XSetWMNormalHints(display_, window, &hints);
    XMapWindow(display_, window);
    // An unmapped window and a popup, which do not count as opened windows.
    make_window("hidden", 0, 0, 10, 10, 0);
    XMapWindow(display_, make_window("popup", 0, 0, 20, 20, 0, true));
    // Waits until the server has handled all requests sent so far, so the helpers, on another
    // connection, see all three windows in their final state.
    XSync(display_, False);

    auto found = x11().wait_for_window(e2e::WindowQuery::titled("probe"), 5s);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->id, window);
    EXPECT_EQ(found->pid, getpid());
    EXPECT_EQ(found->geometry, (e2e::Rect{100, 50, 900, 600}));
    EXPECT_EQ(x11().screen_size(), (e2e::Size{1920, 1080}));
    EXPECT_EQ(x11().find_window(e2e::WindowQuery::of_pid(getpid())).value().id, window);
    EXPECT_FALSE(x11().find_window(e2e::WindowQuery::titled("hidden")));
    // The next process ID stands for some other program, whose query must not match these windows.
    EXPECT_FALSE(x11().find_window(e2e::WindowQuery::of_pid(getpid() + 1)));
    // All three windows carry this process ID, but the hidden one is not mapped and the popup
    // bypasses the window manager, which leaves one.
    EXPECT_EQ(x11().count_windows(getpid()), 1);
    // With true the list also takes in the hidden window and the popup, hence three.
    EXPECT_EQ(x11().top_level_windows(true).size(), 3u);

    const auto size_hints = x11().size_hints(window);
    ASSERT_TRUE(size_hints);
    EXPECT_EQ(size_hints->min, (e2e::Size{640, 480}));
    EXPECT_EQ(size_hints->max, (e2e::Size{1600, 1200}));

    auto image = x11().capture(window);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 900);
    EXPECT_EQ(image->height, 600);
    // The middle of the window shows its background: 0x336699 splits into red 0x33, green 0x66 and
    // blue 0x99.
    EXPECT_EQ(image->pixel(450, 300), (e2e::Image::Pixel{0x33, 0x66, 0x99}));
    const auto file = screenshot("probe");
    GError* error = nullptr;
    GdkPixbuf* png = gdk_pixbuf_new_from_file(file.c_str(), &error);
    // The message is evaluated only when the assertion fails, which is when the error has been
    // set.
    ASSERT_NE(png, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(png), 1920);
    const guchar* pixels = gdk_pixbuf_get_pixels(png);
    // This picture shows the whole screen, so the offset is that of screen point (150, 400). It
    // lies inside the window, which covers x 100 to 999 and y 50 to 649, and clear of the popup in
    // the corner.
    const auto at = static_cast<size_t>(100 + 300) * gdk_pixbuf_get_rowstride(png) +
                    static_cast<size_t>(150) * gdk_pixbuf_get_n_channels(png);
    EXPECT_EQ(pixels[at], 0x33);
    EXPECT_EQ(pixels[at + 2], 0x99);
    g_object_unref(png);

    // The close request arrives as a window manager's would.
    ASSERT_TRUE(x11().close(window));
    bool asked_to_close = e2e::wait_until(
        [&] {
            // Other events may be queued ahead of the request, so each look drains the queue until
            // it finds the message or nothing is left.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ClientMessage &&
                    static_cast<Atom>(event.xclient.data.l[0]) ==
                        XInternAtom(display_, "WM_DELETE_WINDOW", False)) {
                    return true;
                }
            }
            return false;
        },
        5s);
    EXPECT_TRUE(asked_to_close);

    // The request merely asks; the window stays until its owner destroys it, which the test does
    // here in the program's place.
    XDestroyWindow(display_, window);
    XSync(display_, False);
    EXPECT_TRUE(x11().wait_until_gone(window, 5s));
    // The hidden window and the popup still exist but do not count, so the number falls to zero.
    EXPECT_EQ(x11().count_windows(getpid()), 0);
}

// ------------------------------------------------------ a bare WebKit program

class BareWebKit : public e2e::SandboxTest {
  protected:
    // The program's path is compiled in by the build, and the page to open is its one argument.
    e2e::Process& start(const std::string& url) { return launch({BARE_WEBKIT_PATH, url}); }
};

TEST_F(BareWebKit, LoadsTheProductionSiteOverTrustedTlsAndClosesCleanly) {
    // Served before the program starts, so its very first request already finds the page.
    site().serve_directory(hosts().production, fixtures() / "selftest/production");
    auto& program = start(e2e::https_url(hosts().production));

    const auto load = site().wait_for_report(e2e::field_is("event", "load"), 30s);
    ASSERT_TRUE(load) << program.errors();
    EXPECT_EQ(load->string("href"), e2e::https_url(hosts().production));
    // An origin is scheme and host, without the slash and path that href has.
    EXPECT_EQ(load->origin, "https://" + hosts().production);
    EXPECT_EQ(load->json.at("secure"), true);
    EXPECT_EQ(load->json.at("online"), true);
    EXPECT_EQ(load->json.at("width"), 1280);
    EXPECT_EQ(load->json.at("height"), 800);
    // No waiting is needed: the page has reported its load, so the request that fetched it must
    // already be in the log.
    EXPECT_TRUE(site().wait_for_request(
        [](const e2e::Request& r) {
            return r.method == "GET" && r.host == hosts().production && r.path == "/";
        },
        0ms));

    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(program.pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    EXPECT_EQ(window->title, "bare_webkit");
    EXPECT_EQ(window->geometry.width, 1280);
    EXPECT_EQ(window->geometry.height, 800);
    EXPECT_EQ(x11().count_windows(program.pid()), 1);

    // The page's background reaches the screen shortly after its load event.
    const e2e::Image::Pixel page_colour{32, 96, 160};
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            auto image = x11().capture(window->id);
            // A failed capture counts as not painted yet and is tried again.
            return image && image->pixel(image->width / 2, image->height / 2) == page_colour;
        },
        10s));

    ASSERT_TRUE(x11().close(window->id));
    const auto status = program.wait(10s);
    ASSERT_TRUE(status) << "still running after its window was closed";
    EXPECT_TRUE(status->success()) << *status << "\n" << program.errors();
    // WebKit's helper processes may end a little after the program does, so they get up to five
    // seconds before being called left behind.
    const auto left = e2e::wait_no_stray_processes(5s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);
}

TEST_F(BareWebKit, ForeignPageAndItsProductionFrameReportToTheirOwnHosts) {
    site().serve_directory(hosts().production, fixtures() / "selftest/production");
    site().serve_directory(hosts().foreign, fixtures() / "selftest/foreign");
    const std::string frame = e2e::https_url(hosts().production, "/frame.html");
    // The foreign page is told through its query which production page to frame, so the href it
    // reports includes that query.
    const std::string page = e2e::https_url(hosts().foreign, "/?frame=" + frame);
    auto& program = start(page);

    const auto load = site().wait_for_report(e2e::field_is("event", "load"), 30s);
    ASSERT_TRUE(load) << program.errors();
    EXPECT_EQ(load->string("href"), page);
    EXPECT_EQ(load->host, hosts().foreign);
    EXPECT_EQ(load->origin, "https://" + hosts().foreign);

    // The frame loads before its parent, but the two reports travel apart.
    const auto framed = site().wait_for_report(e2e::field_is("event", "frame-load"), 5s);
    // The wait looks from the first report on, so it is met even if the frame's report came in
    // before the page's.
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->string("href"), frame);
    EXPECT_EQ(framed->json.at("framed"), true);
    EXPECT_EQ(framed->host, hosts().production);
    EXPECT_EQ(framed->origin, "https://" + hosts().production);
}

TEST_F(BareWebKit, ClicksAndKeysReachThePageAsTrustedEvents) {
    site().serve_directory(hosts().production, fixtures() / "selftest/production");
    auto& program = start(e2e::https_url(hosts().production, "/input.html"));
    const auto load = site().wait_for_report(e2e::field_is("event", "load"), 30s);
    ASSERT_TRUE(load) << program.errors();
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(program.pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    // Key events go to the focused window, so focus is set before anything is typed.
    ASSERT_TRUE(x11().focus(window->id));

    // The web view fills the window, so window and page coordinates agree.
    ASSERT_TRUE(x11().click(window->id, 300, 200));
    const auto click = site().wait_for_report(e2e::field_is("event", "click"), 10s);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->json.at("x"), 300);
    EXPECT_EQ(click->json.at("y"), 200);
    // In the DOM, button 0 is the primary one.
    EXPECT_EQ(click->json.at("button"), 0);
    // Browsers mark events from real input as trusted and events dispatched by a script as not, so
    // this shows the click came through the window system.
    EXPECT_EQ(click->json.at("trusted"), true);

    // Into the text field, found by the box the page reported; "?" and "W"
    // need Shift.
    const e2e::Rect field = on_screen(window->id, load->json.at("text"));
    // The viewport fills the window, so the window's position is the only thing added to the x the
    // page reported.
    EXPECT_EQ(field.x, window->geometry.x + load->json.at("text").at("x").get<int>());
    // click_at() takes a point on the screen, unlike click() above, which takes one within the
    // window.
    ASSERT_TRUE(x11().click_at(e2e::centre(field)));
    ASSERT_TRUE(x11().type("Hello, World?"));
    ASSERT_TRUE(x11().key("Return"));
    const auto typed = site().wait_for_report(e2e::field_is("event", "typed"), 10s);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->string("value"), "Hello, World?");

    ASSERT_TRUE(x11().key("ctrl+k"));
    const auto shortcut = site().wait_for_report(e2e::field_is("event", "shortcut"), 10s);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->string("key"), "k");
    EXPECT_EQ(shortcut->json.at("trusted"), true);

    // An unknown modifier and an unknown key name have to be reported as failures.
    EXPECT_FALSE(x11().key("hyper+k"));
    EXPECT_FALSE(x11().key("NoSuchKey"));
}

TEST_F(BareWebKit, KilledWebProcessLeavesTheProgramRunning) {
    site().serve_directory(hosts().production, fixtures() / "selftest/production");
    auto& program = start(e2e::https_url(hosts().production));
    ASSERT_TRUE(site().wait_for_report(e2e::field_is("event", "load"), 30s)) << program.errors();
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(program.pid()), 10s);
    ASSERT_TRUE(window) << window.error();

    // Collected before the kill, as the check below needs the process IDs of processes that will
    // be gone.
    const auto web_processes = program.descendants_named("WebKitWebProcess");
    ASSERT_FALSE(web_processes.empty()) << e2e::describe(program.descendants());
    for (const auto& web : web_processes) kill(web.pid, SIGKILL);
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            // alive() ignores zombies, so this does not depend on how soon the killed processes
            // are reaped.
            return std::none_of(web_processes.begin(), web_processes.end(),
                                [](const e2e::ProcessInfo& p) { return alive(p.pid); });
        },
        5s));

    // The program outlives its web process and keeps its window.
    EXPECT_FALSE(program.wait(1s)) << *program.exit_status() << "\n" << program.errors();
    EXPECT_EQ(x11().count_windows(program.pid()), 1);

    // Closing must still work without the web process: the program has to exit by itself with
    // success and leave nothing behind.
    ASSERT_TRUE(x11().close(window->id));
    const auto status = program.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << *status << "\n" << program.errors();
    const auto left = e2e::wait_no_stray_processes(5s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);
}

}  // namespace
