// The Wayland display of an end-to-end test: a private Weston compositor on
// its headless backend, drawing with pixman into memory, with a runtime
// directory of its own. Weston's debug protocol (--debug) lets the harness
// read its scene graph (which windows are shown, their titles and the process
// that made them) and take screenshots.
//
// The headless backend has no seat: no pointer and no keyboard, so nothing
// can type into or click a window. Tests that need input drive it another
// way (AT-SPI actions) or run on Xvfb.
#pragma once

#include <e2e/display.hpp>
#include <e2e/process.hpp>

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct WestonOptions {
    int width = 1920;
    int height = 1080;
    Duration start_timeout = 10s;
};

// A top-level window in Weston's scene graph.
struct SceneWindow {
    pid_t pid = 0;
    std::string title;
    std::string app_id;
    // The surface on the output, with the shadow GTK draws around it.
    Rect surface;
};

// Parses the text `weston-debug scene-graph` prints into its top-level
// windows. Exposed for the harness's own test.
std::vector<SceneWindow> parse_scene_graph(const std::string& text);

class Weston {
  public:
    static std::expected<Weston, std::string> start(WestonOptions options = {});

    Weston(Weston&&) noexcept;
    Weston& operator=(Weston&&) noexcept;
    // Ends the compositor with SIGTERM (it then ends its own helper clients
    // and removes its socket), with SIGKILL after two seconds.
    ~Weston();

    // The socket's absolute path (a WAYLAND_DISPLAY libwayland takes, though
    // WebKit's web process does not: see wayland_program_environment).
    std::string display() const;
    const std::filesystem::path& runtime_directory() const { return runtime_; }
    Process& process() { return *process_; }
    // The compositor's log.
    std::string log() const;

    // The top-level windows shown now.
    std::expected<std::vector<SceneWindow>, std::string> windows();
    // Waits until a top-level window of process `pid` is shown.
    std::expected<SceneWindow, std::string> wait_for_window(pid_t pid, Duration timeout);
    // Waits until process `pid` shows no top-level window.
    bool wait_until_no_window(pid_t pid, Duration timeout);
    // The whole output, as weston-screenshooter takes it.
    std::expected<Image, std::string> capture();

  private:
    Weston(std::unique_ptr<Process> process, std::filesystem::path runtime);
    void stop();
    Environment client_environment() const;
    std::unique_ptr<Process> process_;
    std::filesystem::path runtime_;
};

}  // namespace e2e
