/*
 * Runs a headless Weston compositor as a child process and looks at it from outside, through small
 * client programs. start() makes a private runtime directory, spawns the compositor and hands back
 * an object that owns both the process and the directory. windows() runs a scene graph dump
 * through parse_scene_graph(), and the two window waits poll it by process ID; capture() runs a
 * screenshot program and unpacks its PNG into RGB bytes. Clients find the compositor through
 * client_environment(), which needs the directory that stop() removes, so these calls belong
 * between start() and stop(). Failures travel as text in std::expected.
 */
#include "e2e/weston.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "gtk/gtk_ptr.hpp"

namespace e2e {
namespace {

// start() passes this name to the compositor and display() builds the path from it, so the
// readiness check and the clients look for the same socket.
constexpr const char* socket_name = "wayland-e2e";

// A fresh directory for the compositor's socket: under the sandbox's work
// directory when there is one. It must belong to the user alone.
std::expected<std::filesystem::path, std::string> make_runtime_directory() {
    std::filesystem::path base;
    // An empty variable counts as unset; otherwise the pattern would become a relative path and
    // the directory would land in the current one.
    if (const char* work = std::getenv("VORPEL_E2E_DIR"); work != nullptr && *work != '\0') {
        base = work;
    } else {
        base = std::filesystem::temp_directory_path();
    }
    // mkdtemp() replaces the six X characters in place, so the pattern is a writable string and
    // holds the real name afterwards.
    std::string pattern = (base / "weston.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot create a runtime directory under " + base.string() + ": " +
                               std::strerror(errno));
    }
    chmod(pattern.c_str(), 0700);
    return std::filesystem::path(pattern);
}

// A file that cannot be opened yields an empty string, so start() can poll the log before the
// compositor has created it.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Reads the dump line by line: a toplevel header adds a window, and the next position line before
// another header fills in its rectangle. A window without such a line stays in the result with the
// rectangle it was constructed with.
std::vector<SceneWindow> parse_scene_graph(const std::string& text) {
    // "View 0 (role xdg_toplevel, PID 39, surface ID 13, top-level window
    // 'Title' of app.id, 0x55...):" and, on a later line, "position: (397,
    // 164) -> (1203, 655)".
    static const std::regex view(
        R"(View \d+ \(role xdg_toplevel, PID (\d+), .*top-level window '(.*)'(?: of ([^,]*))?, 0x[0-9a-f]+\):)");
    // Coordinates may be negative, for a window that reaches past the left or top edge.
    static const std::regex position(
        R"(^\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
    std::vector<SceneWindow> windows;
    std::istringstream lines(text);
    std::string line;
    SceneWindow* open = nullptr;
    while (std::getline(lines, line)) {
        std::smatch match;
        // The title group is greedy, so a title that contains quotes is taken up to the last quote
        // that still lets the rest of the pattern match.
        if (std::regex_search(line, match, view)) {
            SceneWindow window;
            window.pid = static_cast<pid_t>(std::stol(match[1].str()));
            window.title = match[2].str();
            // The app id part of the header is optional in the pattern; a window without one gets
            // an empty string.
            window.app_id = match[3].matched ? match[3].str() : "";
            windows.push_back(std::move(window));
            // push_back() may move the elements, but the pointer is set again right after each
            // one, so an old address is not used.
            open = &windows.back();
        } else if (line.find("View ") != std::string::npos) {
            // A view of another role ends the search, or its position would be credited to the
            // toplevel before it.
            open = nullptr;
        } else if (open != nullptr && std::regex_search(line, match, position)) {
            const int x1 = std::stoi(match[1].str()), y1 = std::stoi(match[2].str());
            const int x2 = std::stoi(match[3].str()), y2 = std::stoi(match[4].str());
            // The dump gives two corners, Rect a corner and a size: (397, 164) -> (1203, 655)
            // becomes 397, 164 with width 806 and height 491.
            open->surface = Rect{x1, y1, x2 - x1, y2 - y1};
            open = nullptr;
        }
    }
    return windows;
}

Weston::Weston(std::unique_ptr<Process> process, std::filesystem::path runtime)
    : process_(std::move(process)), runtime_(std::move(runtime)) {}

// A moved-from path has no guaranteed value, so it is exchanged for an empty one; otherwise the
// destructor of the source could delete the directory the new object now owns.
Weston::Weston(Weston&& other) noexcept
    : process_(std::move(other.process_)), runtime_(std::exchange(other.runtime_, {})) {}

Weston& Weston::operator=(Weston&& other) noexcept {
    // Without this test a self-move would stop the compositor it is meant to keep.
    if (this != &other) {
        stop();
        process_ = std::move(other.process_);
        runtime_ = std::exchange(other.runtime_, {});
    }
    return *this;
}

Weston::~Weston() { stop(); }

// Ends the process before deleting the directory it has its socket and log in. SIGTERM gets two
// seconds to work, then the whole process tree is killed. Both members are left empty, so a second
// call, or one on a moved-from object, does nothing.
void Weston::stop() {
    if (process_) {
        if (process_->running()) {
            process_->signal(SIGTERM);
            if (!process_->wait(2s)) process_->kill_tree();
        }
        process_.reset();
    }
    if (!runtime_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
        runtime_.clear();
    }
}

std::string Weston::display() const { return (runtime_ / socket_name).string(); }

std::string Weston::log() const { return read_file(runtime_ / "weston.log"); }

// DISPLAY is removed so that a client able to speak both protocols cannot fall back to an X
// server.
Environment Weston::client_environment() const {
    Environment environment = Environment::current();
    environment.set("XDG_RUNTIME_DIR", runtime_.string())
        .set("WAYLAND_DISPLAY", display())
        .unset("DISPLAY");
    return environment;
}

std::expected<Weston, std::string> Weston::start(WestonOptions options) {
    auto runtime = make_runtime_directory();
    if (!runtime) return std::unexpected(runtime.error());
    SpawnOptions spawn;
    spawn.argv = {"weston", "--backend=headless-backend.so", "--use-pixman",
                  "--width=" + std::to_string(options.width),
                  "--height=" + std::to_string(options.height),
                  std::string("--socket=") + socket_name,
                  // Never blank the output or lock the screen.
                  "--idle-time=0", "--no-config",
                  // The debug protocol: scene graph and screenshots.
                  "--debug", "--log=" + (*runtime / "weston.log").string()};
    // Weston creates its socket under XDG_RUNTIME_DIR, which therefore has to be the directory
    // display() looks in.
    spawn.environment.set("XDG_RUNTIME_DIR", runtime->string())
        .unset("DISPLAY")
        .unset("WAYLAND_DISPLAY");
    auto started = Process::spawn(std::move(spawn));
    if (!started) {
        std::error_code ignored;
        std::filesystem::remove_all(*runtime, ignored);
        return std::unexpected(started.error() + " (package weston)");
    }
    // From here on the object owns the directory, and an early return cleans up through its
    // destructor; the failed spawn above had to do it by hand.
    Weston weston(std::make_unique<Process>(std::move(*started)), *runtime);
    // The socket appears once the compositor accepts clients; the desktop
    // shell's helper client then announces itself in the log.
    const bool ready = wait_until(
        [&] {
            // A compositor that has already exited ends the wait at once instead of using up the
            // timeout.
            return !weston.process_->running() ||
                   (std::filesystem::exists(weston.display()) &&
                    weston.log().find("weston-desktop-shell") != std::string::npos);
        },
        options.start_timeout);
    // The wait also succeeds when the process has died, so running() decides which of the two
    // happened.
    if (!ready || !weston.process_->running()) {
        // The text is put together before the local object is destroyed, while the log file still
        // exists.
        return std::unexpected("weston did not start: " + weston.process_->errors() + "\n" +
                               weston.log());
    }
    return weston;
}

std::expected<std::vector<SceneWindow>, std::string> Weston::windows() {
    SpawnOptions spawn;
    spawn.argv = {"weston-debug", "scene-graph"};
    spawn.environment = client_environment();
    auto debug = Process::spawn(std::move(spawn));
    if (!debug) return std::unexpected(debug.error());
    const auto status = debug->wait(10s);
    if (!status) {
        debug->kill_tree();
        return std::unexpected("weston-debug scene-graph did not finish");
    }
    if (!status->success()) {
        return std::unexpected("weston-debug scene-graph: " + status->describe() + ": " +
                               debug->errors());
    }
    return parse_scene_graph(debug->output());
}

// Polls windows() until one belongs to the process. A failed look is retried, and the latest
// failure is kept for the message if the time runs out.
std::expected<SceneWindow, std::string> Weston::wait_for_window(pid_t pid, Duration timeout) {
    std::optional<SceneWindow> found;
    std::string problem;
    wait_until(
        [&] {
            auto shown = windows();
            if (!shown) {
                problem = shown.error();
                return false;
            }
            for (const SceneWindow& window : *shown) {
                if (window.pid == pid) {
                    found = window;
                    return true;
                }
            }
            // Each look is a program run: not too often.
            std::this_thread::sleep_for(100ms);
            return false;
        },
        timeout);
    if (!found) {
        return std::unexpected("no window of process " + std::to_string(pid) + " on Weston" +
                               (problem.empty() ? "" : ": " + problem));
    }
    return *found;
}

bool Weston::wait_until_no_window(pid_t pid, Duration timeout) {
    return wait_until(
        [&] {
            auto shown = windows();
            // A failed look proves nothing about the window, so it does not count as the window
            // being gone.
            if (!shown) return false;
            for (const SceneWindow& window : *shown) {
                if (window.pid == pid) {
                    std::this_thread::sleep_for(100ms);
                    return false;
                }
            }
            return true;
        },
        timeout);
}

std::expected<Image, std::string> Weston::capture() {
    // weston-screenshooter writes wayland-screenshot-<time>.png into its
    // working directory: a fresh one, so the file is the only one there.
    auto directory = make_runtime_directory();
    if (!directory) return std::unexpected(directory.error());
    const auto cleanup = [&] {
        std::error_code ignored;
        std::filesystem::remove_all(*directory, ignored);
    };
    SpawnOptions spawn;
    spawn.argv = {"weston-screenshooter"};
    spawn.environment = client_environment();
    spawn.working_directory = directory->string();
    auto shooter = Process::spawn(std::move(spawn));
    if (!shooter) {
        cleanup();
        return std::unexpected(shooter.error());
    }
    const auto status = shooter->wait(20s);
    if (!status || !status->success()) {
        // No status means the program is still running after 20 seconds; it is killed before its
        // working directory is removed.
        if (!status) shooter->kill_tree();
        cleanup();
        return std::unexpected("weston-screenshooter failed: " + shooter->errors());
    }
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(*directory)) {
        if (entry.path().extension() == ".png") file = entry.path();
    }
    if (file.empty()) {
        cleanup();
        return std::unexpected("weston-screenshooter wrote no picture");
    }
    GError* raw_error = nullptr;
    orrery::gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &raw_error));
    // The picture is fully decoded in memory by now, so the directory can go whether or not
    // loading worked.
    cleanup();
    if (!pixbuf) {
        orrery::gtk::GErrorPtr error(raw_error);
        return std::unexpected(std::string("cannot read the screenshot: ") +
                               (error ? error->message : "unknown error"));
    }
    Image image;
    image.width = gdk_pixbuf_get_width(pixbuf.get());
    image.height = gdk_pixbuf_get_height(pixbuf.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
    for (int y = 0; y < image.height; ++y) {
        // Rows may be padded, so each one starts at a multiple of the stride, not of width times
        // channels.
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < image.width; ++x) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            // Keeps the colour bytes and drops an alpha byte if there is one: with four channels,
            // pixel 2 of a row starts at byte 8 and contributes bytes 8 to 10.
            image.rgb.insert(image.rgb.end(), {p[0], p[1], p[2]});
        }
    }
    return image;
}

}  // namespace e2e
