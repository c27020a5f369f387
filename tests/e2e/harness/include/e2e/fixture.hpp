// The GoogleTest fixture of the end-to-end tests.
//
//   class ShellWindow : public e2e::SandboxTest {};
//
//   TEST_F(ShellWindow, OpensOnTheProductionSite) {
//       site().serve_directory(e2e::hosts().production, fixtures() / "start");
//       auto& shell = launch({VORPEL_SHELL_PATH});
//       auto load = site().wait_for_report(e2e::field_is("event", "load"), 20s);
//       ASSERT_TRUE(load) << shell.errors();
//       auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(shell.pid()), 10s);
//       ASSERT_TRUE(window) << window.error();
//       ...
//   }
//
// Each test gets its own display (an Xvfb, or a Weston compositor when the
// fixture's display_kind() says Wayland), test site and home directory. When a test has
// failed, TearDown saves a screenshot and every launched program's output to
// $VORPEL_E2E_ARTIFACTS (the build's e2e-artifacts directory under ctest; else
// ./e2e-artifacts) and prints the end of their standard error. Programs still running at the end
// are killed, and so is anything they left behind.
#pragma once

#include <e2e/display.hpp>
#include <e2e/environment.hpp>
#include <e2e/process.hpp>
#include <e2e/site.hpp>
#include <e2e/weston.hpp>

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The display server a test's programs show their windows on.
enum class DisplayKind {
    x11,      // Xvfb; GDK_BACKEND=x11
    wayland,  // Weston, headless; GDK_BACKEND=wayland, no DISPLAY
};
// "X11" or "Wayland", e.g. for parameterised test names.
std::string display_name(DisplayKind kind);

// tests/e2e/fixtures in the source tree.
std::filesystem::path fixtures_directory();

// Where a page element lies on the screen. `box` is what rectOf(element) in a
// page reported (see /__harness.js): the element's getBoundingClientRect in
// CSS pixels, with the viewport's size and the device pixel ratio. `window`
// is the window's area as X reports it. The web view is taken to fill the
// window's lower right: the whole window, or what a menu bar above it leaves.
// An error when `box` is not such a report.
std::expected<Rect, std::string> page_box_on_screen(const nlohmann::json& box, const Rect& window);

class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Which display the test runs on; X11 unless a fixture says otherwise.
    virtual DisplayKind display_kind() const { return DisplayKind::x11; }

    Site& site() { return *site_; }
    // The X display: throws std::runtime_error (failing the test) on Wayland.
    Xvfb& xvfb();
    X11& x11();
    // The compositor: throws std::runtime_error on X11.
    Weston& weston();
    Home& home() { return *home_; }

    // The title of the first top-level window process `pid` shows, once it
    // shows one, on either display.
    std::expected<std::string, std::string> wait_for_window_title(pid_t pid, Duration timeout);
    // Waits until process `pid` shows no top-level window.
    bool wait_until_no_window(pid_t pid, Duration timeout);
    // The whole screen of either display.
    std::expected<Image, std::string> capture_screen();

    // The environment launch() gives a program: see program_environment().
    Environment environment() const;
    // Starts a program with environment(); throws std::runtime_error (which
    // fails the test) when it cannot be started. The Process lives until the
    // end of the test.
    Process& launch(std::vector<std::string> argv);
    Process& launch(std::vector<std::string> argv, Environment environment);

    // Starts openbox on the test's X display and waits until it manages the
    // screen (its EWMH check window is set); fails the test when it does not.
    void start_window_manager();

    // page_box_on_screen for a window of the test's display, looked up now;
    // throws std::runtime_error (failing the test) when either is missing.
    Rect on_screen(WindowId window, const nlohmann::json& box);
    // Clicks the middle of the element that `box` describes.
    void click_element(WindowId window, const nlohmann::json& box, int button = 1);

    // tests/e2e/fixtures in the source tree.
    static std::filesystem::path fixtures() { return fixtures_directory(); }

    // Saves a PNG of the screen into the artifacts directory
    // ($VORPEL_E2E_ARTIFACTS, else ./e2e-artifacts) and returns its path.
    std::filesystem::path screenshot(std::string_view name);

  private:
    std::filesystem::path artifacts_directory() const;
    void save_artifacts();

    std::optional<Xvfb> xvfb_;
    std::optional<X11> x11_;
    std::optional<Weston> weston_;
    std::optional<Site> site_;
    std::optional<Home> home_;
    std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace e2e
