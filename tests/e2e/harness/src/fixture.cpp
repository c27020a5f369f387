/*
 * Gives a test its own display, site and home, starts programs in them and keeps evidence when the
 * test fails. SetUp fills either weston_ or the pair xvfb_ and x11_, then site_ and home_; which
 * of these optionals hold a value tells the other methods what display is in use. Programs started
 * through launch get an environment built from that display and home, and stay in processes_ until
 * TearDown. TearDown saves artifacts before it destroys anything, then ends the programs ahead of
 * the things they use.
 */
#include "e2e/fixture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#ifndef E2E_FIXTURES_DIR
#error "E2E_FIXTURES_DIR must be defined by the build"
#endif

namespace e2e {
namespace {

// The name becomes part of a file name, so the slashes of parameterized tests must go:
// "Both/Suite.Opens/0" gives "Both_Suite.Opens_0". GoogleTest has a current test only while one
// runs, so this must not be called outside a test.
std::string test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name;
}

// The length counts bytes, and the "[...]" marker comes on top of it. Text that fits is returned
// unmarked.
std::string tail(const std::string& text, std::size_t length) {
    if (text.size() <= length) return text;
    return "[...]\n" + text.substr(text.size() - length);
}

}  // namespace

// The page is taken to fill the lower right corner of the window. Whatever the window has beyond
// the viewport, such as a toolbar, is therefore counted as lying above and to the left of the
// page.
std::expected<Rect, std::string> page_box_on_screen(const nlohmann::json& box, const Rect& window) {
    const auto number = [&](const char* key) -> std::optional<double> {
        // A missing or non-numeric field gives nullopt instead of a JSON exception, so the caller
        // can report the whole box in one message.
        if (!box.is_object() || !box.contains(key) || !box.at(key).is_number()) return std::nullopt;
        return box.at(key).get<double>();
    };
    const auto x = number("x"), y = number("y"), width = number("width"), height = number("height"),
               viewport_width = number("viewportWidth"), viewport_height = number("viewportHeight"),
               scale = number("scale");
    if (!x || !y || !width || !height || !viewport_width || !viewport_height || !scale ||
        *scale <= 0) {
        return std::unexpected("not an element box from rectOf(): " + box.dump());
    }
    // CSS pixels to device pixels, which are the X server's.
    const auto device = [&](double css) { return static_cast<int>(std::lround(css * *scale)); };
    // A box without area has no point to click: its centre would land on whatever else is at that
    // spot.
    if (*width <= 0 || *height <= 0)
        return std::unexpected("the element is not shown: " + box.dump());
    // With a window of 800x600 at (100, 50), scale 2 and a viewport of 400x250, the page is
    // 800x500 device pixels and starts at (100, 150). A box at (10, 20) of 30x15 then becomes
    // (120, 190) of 60x30.
    const int left = window.x + window.width - device(*viewport_width);
    const int top = window.y + window.height - device(*viewport_height);
    return Rect{left + device(*x), top + device(*y), device(*width), device(*height)};
}

// The geometry is asked for on each call, so a window that has moved since the last one is still
// hit. Errors are thrown, which lets the result be used directly in an expression.
Rect SandboxTest::on_screen(WindowId window, const nlohmann::json& box) {
    const auto area = x11().geometry(window);
    if (!area) throw std::runtime_error("no window " + std::to_string(window));
    auto rect = page_box_on_screen(box, *area);
    if (!rect) throw std::runtime_error(rect.error());
    return *rect;
}

void SandboxTest::click_element(WindowId window, const nlohmann::json& box, int button) {
    if (!x11().click_at(centre(on_screen(window, box)), button)) {
        throw std::runtime_error("the click did not reach the X server");
    }
}

// A failed ASSERT returns from here at once and leaves the later members empty. GoogleTest then
// skips the test body but still calls TearDown, so TearDown and save_artifacts must cope with a
// half-built fixture.
void SandboxTest::SetUp() {
    if (const std::string problem = check_sandbox(); !problem.empty()) GTEST_FAIL() << problem;

    if (display_kind() == DisplayKind::wayland) {
        auto weston = Weston::start();
        ASSERT_TRUE(weston) << weston.error();
        weston_.emplace(std::move(*weston));
    } else {
        auto xvfb = Xvfb::start();
        ASSERT_TRUE(xvfb) << xvfb.error();
        xvfb_.emplace(std::move(*xvfb));

        auto x11 = X11::connect(xvfb_->display());
        ASSERT_TRUE(x11) << x11.error();
        x11_.emplace(std::move(*x11));
    }

    auto site = Site::start();
    ASSERT_TRUE(site) << site.error();
    site_.emplace(std::move(*site));

    auto home = Home::create();
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
}

// Destroying a Process kills it with its descendants, so clearing processes_ leaves only orphans
// for the stray hunt.
void SandboxTest::TearDown() {
    if (HasFailure()) save_artifacts();
    processes_.clear();
    // Weston first: its helper clients (desktop shell, keyboard) end with
    // it, and any that did not are then strays.
    weston_.reset();
    kill_stray_processes();
    // The home's directory is deleted only after the programs have ended, so that none of them
    // writes into it meanwhile.
    home_.reset();
    site_.reset();
    // The connection goes before its server, so Xlib is not left holding a display that has
    // vanished.
    x11_.reset();
    xvfb_.reset();
    weston_.reset();
}

std::string display_name(DisplayKind kind) {
    return kind == DisplayKind::wayland ? "Wayland" : "X11";
}

Xvfb& SandboxTest::xvfb() {
    if (!xvfb_) throw std::runtime_error("this test has no X display");
    return *xvfb_;
}

X11& SandboxTest::x11() {
    if (!x11_) throw std::runtime_error("this test has no X display");
    return *x11_;
}

Weston& SandboxTest::weston() {
    if (!weston_) throw std::runtime_error("this test has no Wayland compositor");
    return *weston_;
}

// Works on both kinds of display. The title is the one in the window record that ended the wait; a
// later change is not followed.
std::expected<std::string, std::string> SandboxTest::wait_for_window_title(pid_t pid,
                                                                           Duration timeout) {
    if (weston_) {
        auto window = weston_->wait_for_window(pid, timeout);
        if (!window) return std::unexpected(window.error());
        return window->title;
    }
    auto window = x11().wait_for_window(WindowQuery::of_pid(pid), timeout);
    if (!window) return std::unexpected(window.error());
    return window->title;
}

// On X11 a count of zero ends the wait, so a process that never opened a window passes too.
bool SandboxTest::wait_until_no_window(pid_t pid, Duration timeout) {
    if (weston_) return weston_->wait_until_no_window(pid, timeout);
    return wait_until([&] { return x11().count_windows(pid) == 0; }, timeout);
}

// Returns an error where x11() would throw, because save_artifacts also calls this after SetUp
// stopped before any display was ready.
std::expected<Image, std::string> SandboxTest::capture_screen() {
    if (weston_) return weston_->capture();
    if (x11_) return x11_->capture();
    return std::unexpected("no display");
}

// SetUp fills home_ last, so an empty home_ means that it did not finish. The result is a separate
// value that a test can change and pass to the second form of launch.
Environment SandboxTest::environment() const {
    if (!home_) throw std::runtime_error("the sandbox test was not set up");
    if (weston_) return wayland_program_environment(weston_->display(), *home_);
    if (!xvfb_) throw std::runtime_error("the sandbox test was not set up");
    return program_environment(xvfb_->display(), *home_);
}

// Returns once the window manager has announced itself on the root window. The ASSERTs leave only
// this function, so a caller that must stop on failure has to check for it.
void SandboxTest::start_window_manager() {
    launch({"openbox", "--sm-disable"});
    Display* display = XOpenDisplay(xvfb().display().c_str());
    ASSERT_NE(display, nullptr);
    // False creates the atom if nobody has yet, so the lookup works before openbox is up.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const bool ready = wait_until(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // XGetWindowProperty also returns Success when the property does not exist, with a
            // count of 0; only the count shows that a window id is there.
            const bool has =
                XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                   XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                count == 1;
            if (data != nullptr) XFree(data);
            return has;
        },
        10s);
    // Closed before the assertion, whose early return would otherwise leak the connection.
    XCloseDisplay(display);
    ASSERT_TRUE(ready) << "openbox did not start";
}

Process& SandboxTest::launch(std::vector<std::string> argv) {
    return launch(std::move(argv), environment());
}

// Each Process is held by pointer, so the returned reference stays valid while later launches grow
// the vector. It ends when TearDown clears processes_.
Process& SandboxTest::launch(std::vector<std::string> argv, Environment environment) {
    SpawnOptions options;
    options.argv = std::move(argv);
    options.environment = std::move(environment);
    auto process = Process::spawn(std::move(options));
    if (!process) throw std::runtime_error(process.error());
    processes_.push_back(std::make_unique<Process>(std::move(*process)));
    return *processes_.back();
}

std::filesystem::path fixtures_directory() { return E2E_FIXTURES_DIR; }

std::filesystem::path SandboxTest::artifacts_directory() const {
    std::filesystem::path directory;
    if (const char* artifacts = std::getenv("VORPEL_E2E_ARTIFACTS"); artifacts && *artifacts) {
        directory = artifacts;
    } else {
        // Not inside the sandbox's work directory, which vanishes with it.
        directory = std::filesystem::current_path() / "e2e-artifacts";
    }
    // A failure to create the directory is not reported here; it shows when a file is written into
    // it.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    return directory;
}

std::filesystem::path SandboxTest::screenshot(std::string_view name) {
    const auto file = artifacts_directory() / (test_name() + "." + std::string(name) + ".png");
    auto image = capture_screen();
    if (!image) throw std::runtime_error("screenshot: " + image.error());
    if (auto saved = image->save_png(file); !saved) throw std::runtime_error(saved.error());
    return file;
}

// Runs while the display and the programs still exist. The pieces are independent: a failed
// capture costs only the picture, not the logs.
void SandboxTest::save_artifacts() {
    const auto directory = artifacts_directory();
    const std::string base = test_name();
    if (auto image = capture_screen()) {
        const auto file = directory / (base + ".failure.png");
        if (image->save_png(file)) std::cerr << "e2e: screenshot saved to " << file << "\n";
    }
    if (weston_) {
        const auto file = directory / (base + ".weston.log");
        std::ofstream(file) << weston_->log();
        std::cerr << "e2e: the compositor's log saved to " << file << "\n";
    }
    // The number is the order of launching, and a window manager started by start_window_manager
    // counts as one of the programs.
    for (std::size_t i = 0; i < processes_.size(); ++i) {
        const auto& process = *processes_[i];
        const auto file = directory / (base + ".program" + std::to_string(i) + ".log");
        std::ofstream(file) << "--- standard output ---\n"
                            << process.output() << "\n--- standard error ---\n"
                            << process.errors();
        std::cerr << "e2e: program " << i << " (pid " << process.pid() << ", "
                  << (process.exit_status() ? process.exit_status()->describe() : "running")
                  << "), output saved to " << file << "; end of its standard error:\n"
                  << tail(process.errors(), 4000) << "\n";
    }
}

}  // namespace e2e
