// The X display of an end-to-end test: a private Xvfb server, and an Xlib
// client that finds, measures, closes and photographs the windows of the
// program under test.
//
// Xvfb runs without a window manager: top-level windows are children of the
// root window, placed where the program asks, and nobody but the program
// answers a close request.
#pragma once

#include <e2e/process.hpp>

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct XvfbOptions {
    int width = 1920;
    int height = 1080;
    int depth = 24;
    Duration start_timeout = 10s;
};

// A private Xvfb server. It listens on no TCP port; it picks a free display
// number and reports it through -displayfd. Stopped when destroyed.
class Xvfb {
  public:
    static std::expected<Xvfb, std::string> start(XvfbOptions options = {});

    Xvfb(Xvfb&&) noexcept = default;
    Xvfb& operator=(Xvfb&&) noexcept;
    // Ends the server with SIGTERM, which lets it remove its lock file, and
    // with SIGKILL when that takes more than two seconds.
    ~Xvfb();

    // The DISPLAY value, e.g. ":3".
    const std::string& display() const { return display_; }
    Process& process() { return *process_; }

  private:
    Xvfb(std::unique_ptr<Process> process, std::string display);
    void stop();
    std::unique_ptr<Process> process_;
    std::string display_;
};

using WindowId = unsigned long;

// A rectangle in root-window coordinates; width and height are the inner size.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A point in root-window (screen) coordinates.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// The middle of a rectangle, rounded down.
Point centre(const Rect& rect);

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The minimum and maximum size in a window's WM_NORMAL_HINTS, when set.
struct SizeHints {
    std::optional<Size> min;
    std::optional<Size> max;
};

struct WindowInfo {
    WindowId id = 0;
    std::string title;               // _NET_WM_NAME, else WM_NAME
    std::optional<pid_t> pid;        // _NET_WM_PID
    std::string wm_instance;         // WM_CLASS: the instance name,
    std::string wm_class;            // and the class name
    bool mapped = false;             // viewable
    bool override_redirect = false;  // menus, tooltips and other popups
    Rect geometry;
};

// Which window to look for: every field given must match.
struct WindowQuery {
    std::optional<std::string> title;
    std::optional<pid_t> pid;

    static WindowQuery of_pid(pid_t pid);
    static WindowQuery titled(std::string title);
};

// An RGB image, three bytes per pixel, rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    struct Pixel {
        std::uint8_t red, green, blue;
        friend bool operator==(const Pixel&, const Pixel&) = default;
    };
    Pixel pixel(int x, int y) const;
    // Writes the image as a PNG file.
    std::expected<void, std::string> save_png(const std::filesystem::path& file) const;
};

// An Xlib connection to a display. Use it from one thread.
class X11 {
  public:
    static std::expected<X11, std::string> connect(const std::string& display);

    X11(X11&&) noexcept;
    X11& operator=(X11&&) noexcept;
    ~X11();

    Size screen_size();

    // The top-level client windows: the root's children, or under a window
    // manager the windows it framed. Unmapped ones (such as GTK's hidden
    // client leader) only when asked for.
    std::vector<WindowInfo> top_level_windows(bool include_unmapped = false);
    // Mapped top-level windows that are not popups, optionally only those of
    // one process. A program that opened no extra window has exactly one.
    int count_windows(std::optional<pid_t> pid = std::nullopt);

    // The first mapped top-level window that matches.
    std::optional<WindowInfo> find_window(const WindowQuery& query);
    // Waits until a matching top-level window is mapped.
    std::expected<WindowInfo, std::string> wait_for_window(const WindowQuery& query,
                                                           Duration timeout);
    // Waits until the window is destroyed or unmapped; false at the timeout.
    bool wait_until_gone(WindowId window, Duration timeout);

    std::optional<WindowInfo> window_info(WindowId window);
    std::optional<std::string> title(WindowId window);
    std::optional<Rect> geometry(WindowId window);
    std::optional<SizeHints> size_hints(WindowId window);

    // Asks the window to close the way a window manager does: a
    // WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. False when the
    // window does not take part in that protocol or no longer exists.
    bool close(WindowId window);

    // The whole screen, or one window's area of it.
    std::expected<Image, std::string> capture(std::optional<WindowId> window = std::nullopt);

    // Input as a user gives it, through the XTEST extension (so pages see
    // trusted events with user activation). Without a window manager the
    // keyboard follows focus(): give it to the window before typing.
    bool focus(WindowId window);
    // Moves the pointer to (x, y) inside the window and clicks `button`
    // (1 left, 2 middle, 3 right).
    bool click(WindowId window, int x, int y, int button = 1);
    // Drags with the left button from (x, y) in one window to (x, y) in
    // another: press, a pointer path in `steps` moves with a pause after
    // each (drag-and-drop protocols need the time to exchange messages),
    // then release. Paced by time only: the drag below, paced by what the
    // programs say, is the one that holds on a busy machine.
    bool drag(WindowId from, int from_x, int from_y, WindowId to, int to_x, int to_y,
              int steps = 20, Duration pause = 30ms);

    // The same in screen coordinates, e.g. the centre of a page element
    // (SandboxTest::on_screen). click_at moves the pointer there and clicks.
    bool click_at(Point where, int button = 1);
    bool move_pointer(Point where);
    bool press(int button = 1);
    bool release(int button = 1);

    // A drag paced by what the programs say rather than by time: presses at
    // `from`, moves a few pixels until `started()` (the source has begun the
    // drag), moves to `to` and keeps nudging the pointer there until
    // `accepted()` (the target has answered that it takes the drop), then
    // releases. A drag-and-drop source cancels a drop released before the
    // target's answer, which fixed pauses cannot rule out on a busy machine.
    // False, with the button released, when a condition is not met in time.
    struct DragSteps {
        std::function<bool()> started;
        std::function<bool()> accepted;
        Duration timeout = 20s;
    };
    bool drag(Point from, Point to, const DragSteps& steps);

    // The window that has the keyboard focus (0 for none), and a wait until
    // it is `window` or one of its subwindows.
    WindowId focused_window();
    bool wait_for_focus(WindowId window, Duration timeout);
    // Presses and releases a key with modifiers, e.g. "Return", "a",
    // "ctrl+q", "ctrl+shift+Tab" (X keysym names; modifiers ctrl, shift,
    // alt, super).
    bool key(std::string_view combination);
    // Types ASCII text, one key per character.
    bool type(std::string_view text);

    struct Impl;

  private:
    explicit X11(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace e2e
