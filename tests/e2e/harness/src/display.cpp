/*
 * Runs a private Xvfb server and drives it as an X client: finds windows, sends pointer and
 * keyboard input through XTEST, and reads pixels back. Xvfb::start builds a display name that
 * X11::connect can open. Window lookups go from top_level_windows through client_of to info, and
 * find_window, count_windows and wait_for_window filter that list; clicks, drags and captures turn
 * window geometry into screen coordinates. connect installs an error handler for the whole process
 * that drops X errors, so each result has to be checked. Destroy an X11 before its server, because
 * by default Xlib ends the process when the connection breaks.
 */
#include "e2e/display.hpp"

#include "gtk/gtk_ptr.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <thread>

namespace e2e {

// ----------------------------------------------------------------------- Xvfb

Xvfb::Xvfb(std::unique_ptr<Process> process, std::string display)
    : process_(std::move(process)), display_(std::move(display)) {}

// Stops the server this object already owns before taking over the other one. Overwriting process_
// alone would skip the SIGTERM, since destroying a running Process kills it outright. The
// self-assignment check keeps stop() from ending the very server that is to be kept.
Xvfb& Xvfb::operator=(Xvfb&& other) noexcept {
    if (this != &other) {
        stop();
        process_ = std::move(other.process_);
        display_ = std::move(other.display_);
    }
    return *this;
}

Xvfb::~Xvfb() { stop(); }

// Ends the server and clears process_, so a second call, or one on a moved-from object, does
// nothing. SIGTERM comes first because it lets Xvfb remove its socket and lock file; kill_tree()
// follows only when the server still runs two seconds later.
void Xvfb::stop() {
    if (!process_) return;
    if (process_->running()) {
        process_->signal(SIGTERM);
        if (!process_->wait(2s)) process_->kill_tree();
    }
    process_.reset();
}

// Lets the server choose a free display number and report it through a pipe, so that several
// servers can run side by side without agreeing on numbers beforehand.
std::expected<Xvfb, std::string> Xvfb::start(XvfbOptions options) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs the harness starts; the server gets the
    // write end through spawn.inherit alone.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    SpawnOptions spawn;
    // The 3 after -displayfd is a descriptor number in the child. -noreset keeps the server's
    // state when its last client disconnects; otherwise it would reset between one connection and
    // the next.
    spawn.argv = {"Xvfb",     "-displayfd", "3", "-nolisten", "tcp",
                  "-noreset", "-screen",    "0", screen};
    // Maps the write end to descriptor 3 in the child. The harness closes its own copy right after
    // the spawn, whether that worked or not: while a copy stayed open here, a server that died
    // early would give no end of file, and the loop below would sit out the whole timeout.
    spawn.inherit = {{3, pipe_fds[1]}};
    auto started = Process::spawn(std::move(spawn));
    ::close(pipe_fds[1]);
    if (!started) {
        ::close(pipe_fds[0]);
        return std::unexpected(started.error() + " (package xvfb)");
    }
    auto process = std::make_unique<Process>(std::move(*started));

    // Xvfb writes its display number and a newline once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + options.start_timeout;
    // The number may arrive in pieces, so bytes are gathered until the newline. The time left is
    // computed anew each round, which keeps the total within start_timeout. The loop also ends
    // without a newline when the deadline passes, poll fails, or read returns 0 because the server
    // has gone; the check after it tells these cases from success.
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (left <= Duration::zero() || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (number.find('\n') == std::string::npos) {
        process->kill_tree();
        return std::unexpected("Xvfb did not start: " + process->errors());
    }
    // Drops the newline and anything after it: "99\n" becomes "99", and the display ":99".
    number.erase(number.find('\n'));
    return Xvfb(std::move(process), ":" + number);
}

// ---------------------------------------------------------------------- Image

Image::Pixel Image::pixel(int x, int y) const {
    // Rows are stored without padding, three bytes per pixel. In an image 10 pixels wide, (3, 2)
    // starts at (2 * 10 + 3) * 3 = 69. The caller must keep x and y inside the image: at() throws
    // only for an offset beyond the end of the buffer.
    const auto at =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {rgb.at(at), rgb.at(at + 1), rgb.at(at + 2)};
}

std::expected<void, std::string> Image::save_png(const std::filesystem::path& file) const {
    if (width <= 0 || height <= 0) return std::unexpected("empty image");
    // The pixbuf borrows rgb without copying it, and the null destroy function means it won't free
    // the bytes. That works because the pixbuf doesn't outlive this function. The row stride is
    // width * 3, matching the unpadded layout that capture() produces.
    orrery::gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
        rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr));
    GError* raw_error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw_error, nullptr)) {
        orrery::gtk::GErrorPtr error(raw_error);
        return std::unexpected("cannot write " + file.string() + ": " + error->message);
    }
    return {};
}

// ------------------------------------------------------------------------ X11

Point centre(const Rect& rect) { return {rect.x + rect.width / 2, rect.y + rect.height / 2}; }

// Leaves the title unset, so that Impl::matches compares the pid alone; titled() does the reverse.
WindowQuery WindowQuery::of_pid(pid_t pid) {
    WindowQuery query;
    query.pid = pid;
    return query;
}

WindowQuery WindowQuery::titled(std::string title) {
    WindowQuery query;
    query.title = std::move(title);
    return query;
}

namespace {

// Windows come and go while the harness looks at them; a request about a
// window that has just been destroyed fails with BadWindow. Xlib's default
// handler would end the process, so errors are ignored here and each call
// checks its own result instead.
int ignore_x_error(::Display*, XErrorEvent*) { return 0; }

}  // namespace

// Owns the connection and holds the atoms that connect() looks up once, so that later property
// reads need no further round trips for names. The lookups return nullopt for a window that has
// vanished, which callers treat as a normal outcome.
struct X11::Impl {
    ::Display* display = nullptr;
    Window root = 0;
    Atom wm_state = 0;
    Atom net_wm_name = 0;
    Atom net_wm_pid = 0;
    Atom utf8_string = 0;
    Atom wm_protocols = 0;
    Atom wm_delete_window = 0;

    ~Impl() {
        if (display != nullptr) XCloseDisplay(display);
    }

    // One property's bytes (format 8) or 32-bit items widened to long.
    std::optional<std::vector<unsigned char>> property(Window window, Atom name, Atom type,
                                                       int* format_out = nullptr,
                                                       unsigned long* items_out = nullptr) {
        Atom actual_type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Reads at most 65536 units of four bytes, that is 256 KiB. An actual_type of 0 means the
        // window has no such property. If the property exists with another type than the one asked
        // for, the call succeeds with no items and the result is an empty vector, not nullopt, so
        // a caller that needs a value must check the item count, as pid() does.
        if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actual_type,
                               &format, &items, &after, &data) != Success ||
            actual_type == 0) {
            if (data != nullptr) XFree(data);
            return std::nullopt;
        }
        // Xlib hands out 16-bit items as short and 32-bit items as long. Where long has 8 bytes,
        // one item of format 32 therefore takes 8 bytes here, not 4.
        const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
        std::vector<unsigned char> bytes(data, data + items * unit);
        XFree(data);
        if (format_out != nullptr) *format_out = format;
        if (items_out != nullptr) *items_out = items;
        return bytes;
    }

    bool has_wm_state(Window window) {
        return property(window, wm_state, AnyPropertyType).has_value();
    }

    // The client window inside a top-level window: the window itself, or under
    // a window manager the descendant carrying WM_STATE.
    Window client_of(Window top) {
        // Searches depth first and stops at the first window with WM_STATE. Without a window
        // manager nothing may carry it, and then the top-level window itself is the answer.
        if (has_wm_state(top)) return top;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, top, &root_return, &parent, &children, &count) == 0) return top;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            const Window client = client_of(children[i]);
            // client_of returns its argument both when that window is the client and when nothing
            // was found below it. A different window means a client deeper down; the same window
            // counts only if it has WM_STATE itself.
            if (client != children[i] || has_wm_state(client)) found = client;
        }
        if (children != nullptr) XFree(children);
        return found != 0 ? found : top;
    }

    // Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME, whose bytes are returned
    // without conversion.
    std::optional<std::string> title(Window window) {
        if (auto name = property(window, net_wm_name, utf8_string)) {
            return std::string(name->begin(), name->end());
        }
        if (auto name = property(window, XA_WM_NAME, AnyPropertyType)) {
            return std::string(name->begin(), name->end());
        }
        // Neither property was found. Asking for the attributes tells a window without a title,
        // which gives "", from one that no longer exists, which gives nullopt.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
        return std::string();
    }

    std::optional<pid_t> pid(Window window) {
        unsigned long items = 0;
        auto data = property(window, net_wm_pid, XA_CARDINAL, nullptr, &items);
        // The item count also catches a property of the wrong type, which arrives as an empty
        // vector.
        if (!data || items < 1) return std::nullopt;
        // The item was widened to long by Xlib, so it is copied out as a long before being
        // narrowed to pid_t. memcpy avoids reading a long through a pointer to bytes.
        long value = 0;
        std::memcpy(&value, data->data(), sizeof value);
        return static_cast<pid_t>(value);
    }

    std::optional<WindowInfo> info(Window window) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
        int x = 0;
        int y = 0;
        Window child = 0;
        // The position in the attributes is relative to the parent, which under a window manager
        // is the frame. Translating the window's own origin to the root gives screen coordinates,
        // which clicks and captures need.
        if (XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child) == 0) {
            return std::nullopt;
        }
        WindowInfo result;
        result.id = window;
        result.title = title(window).value_or("");
        result.pid = pid(window);
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) != 0) {
            if (hint.res_name != nullptr) result.wm_instance = hint.res_name;
            if (hint.res_class != nullptr) result.wm_class = hint.res_class;
            // XGetClassHint allocates both strings, and they belong to the caller, so they are
            // freed once copied.
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        // IsViewable requires the window and all its ancestors to be mapped; a mapped window
        // inside an unmapped frame doesn't count.
        result.mapped = attributes.map_state == IsViewable;
        result.override_redirect = attributes.override_redirect != 0;
        result.geometry = {x, y, attributes.width, attributes.height};
        return result;
    }

    // Unset fields of the query match anything, so an empty query accepts any window. The title
    // must be equal in full. A window that states no pid never matches a query that has one.
    static bool matches(const WindowInfo& window, const WindowQuery& query) {
        if (query.title && window.title != *query.title) return false;
        if (query.pid && window.pid != query.pid) return false;
        return true;
    }
};

X11::X11(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11::X11(X11&&) noexcept = default;
X11& X11::operator=(X11&&) noexcept = default;
// Destroying the unique_ptr needs the complete Impl, so these members are defaulted here, below
// its definition.
X11::~X11() = default;

std::expected<X11, std::string> X11::connect(const std::string& display) {
    // The handler belongs to the whole process, not to this connection. It is set before the
    // display is opened, so that it covers the requests that follow.
    XSetErrorHandler(ignore_x_error);
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(display.c_str());
    if (impl->display == nullptr) return std::unexpected("cannot open X display " + display);
    impl->root = DefaultRootWindow(impl->display);
    // False makes the server create an atom that doesn't exist yet, so the lookup works even
    // before another client has used the name.
    impl->wm_state = XInternAtom(impl->display, "WM_STATE", False);
    impl->net_wm_name = XInternAtom(impl->display, "_NET_WM_NAME", False);
    impl->net_wm_pid = XInternAtom(impl->display, "_NET_WM_PID", False);
    impl->utf8_string = XInternAtom(impl->display, "UTF8_STRING", False);
    impl->wm_protocols = XInternAtom(impl->display, "WM_PROTOCOLS", False);
    impl->wm_delete_window = XInternAtom(impl->display, "WM_DELETE_WINDOW", False);
    return X11(std::move(impl));
}

Size X11::screen_size() {
    const int screen = DefaultScreen(impl_->display);
    return {DisplayWidth(impl_->display, screen), DisplayHeight(impl_->display, screen)};
}

// Lists the root's children in stacking order, bottom first, and describes the client window
// inside each. A window that vanishes between the tree query and a later request is left out
// rather than failing the list.
std::vector<WindowInfo> X11::top_level_windows(bool include_unmapped) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<WindowInfo> windows;
    if (XQueryTree(impl_->display, impl_->root, &root_return, &parent, &children, &count) == 0) {
        return windows;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes frame;
        if (XGetWindowAttributes(impl_->display, children[i], &frame) == 0) continue;
        if (!include_unmapped && frame.map_state != IsViewable) continue;
        auto window = impl_->info(impl_->client_of(children[i]));
        if (!window) continue;
        // Under a window manager the frame's state is what the user sees.
        window->mapped = frame.map_state == IsViewable;
        windows.push_back(std::move(*window));
    }
    if (children != nullptr) XFree(children);
    return windows;
}

// Counts ordinary windows only: override-redirect ones, typically menus and tooltips, are skipped.
// Without a pid, windows of all processes count.
int X11::count_windows(std::optional<pid_t> pid) {
    int count = 0;
    for (const auto& window : top_level_windows()) {
        if (window.override_redirect) continue;
        if (pid && window.pid != pid) continue;
        ++count;
    }
    return count;
}

// When several windows match, the lowest in the stacking order wins, because the list runs from
// bottom to top.
std::optional<WindowInfo> X11::find_window(const WindowQuery& query) {
    for (auto& window : top_level_windows()) {
        if (Impl::matches(window, query)) return std::move(window);
    }
    return std::nullopt;
}

// Keeps the match from the last poll in found, so the window returned is the one that ended the
// wait. The lookup runs at least once, even with a zero timeout.
std::expected<WindowInfo, std::string> X11::wait_for_window(const WindowQuery& query,
                                                            Duration timeout) {
    std::optional<WindowInfo> found;
    wait_until([&] { return (found = find_window(query)).has_value(); }, timeout);
    if (found) return *found;
    std::string wanted;
    if (query.title) wanted += " titled \"" + *query.title + "\"";
    if (query.pid) wanted += " of pid " + std::to_string(*query.pid);
    std::string seen;
    // Unmapped windows are listed too, so the message can show a window that was created but not
    // yet displayed.
    for (const auto& window : top_level_windows(true)) {
        seen += "\n  0x" + std::to_string(window.id) + " \"" + window.title + "\" pid " +
                (window.pid ? std::to_string(*window.pid) : "?") +
                (window.mapped ? " mapped" : " unmapped");
    }
    return std::unexpected("no mapped window" + wanted + " within " +
                           std::to_string(timeout.count()) +
                           " ms; top-level windows:" + (seen.empty() ? " none" : seen));
}

// A window counts as gone when it is destroyed and also when it is merely no longer viewable, for
// instance hidden by its program.
bool X11::wait_until_gone(WindowId window, Duration timeout) {
    return wait_until(
        [&] {
            auto info = impl_->info(window);
            return !info || !info->mapped;
        },
        timeout);
}

std::optional<WindowInfo> X11::window_info(WindowId window) { return impl_->info(window); }

std::optional<std::string> X11::title(WindowId window) { return impl_->title(window); }

std::optional<Rect> X11::geometry(WindowId window) {
    auto info = impl_->info(window);
    if (!info) return std::nullopt;
    return info->geometry;
}

// Fills in only the limits whose flag is set; the numbers in the other fields carry no meaning. A
// window without normal hints gives nullopt, one with hints but no limits gives an empty result.
std::optional<SizeHints> X11::size_hints(WindowId window) {
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(impl_->display, window, &hints, &supplied) == 0) return std::nullopt;
    SizeHints result;
    if ((hints.flags & PMinSize) != 0) result.min = Size{hints.min_width, hints.min_height};
    if ((hints.flags & PMaxSize) != 0) result.max = Size{hints.max_width, hints.max_height};
    return result;
}

// Asks the program to close the window, as a window manager's close button does, rather than
// destroying it. Returns false when the window doesn't list WM_DELETE_WINDOW among its protocols.
// True means the request was sent; the program may still refuse or take its time, so follow with
// wait_until_gone.
bool X11::close(WindowId window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(impl_->display, window, &protocols, &count) == 0) return false;
    const bool takes_part =
        std::find(protocols, protocols + count, impl_->wm_delete_window) != protocols + count;
    XFree(protocols);
    if (!takes_part) return false;

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = impl_->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(impl_->wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the
    // window, as a window manager's would.
    const bool sent = XSendEvent(impl_->display, window, False, NoEventMask, &event) != 0;
    // Sends the buffered request out and waits until the server has processed it, so the message
    // isn't left in Xlib's output buffer.
    XSync(impl_->display, False);
    return sent;
}

// Reads from the root window, so the image shows what is on the screen: windows lying over the
// requested one appear in it.
std::expected<Image, std::string> X11::capture(std::optional<WindowId> window) {
    const Size screen = screen_size();
    Rect area{0, 0, screen.width, screen.height};
    if (window) {
        auto geometry = this->geometry(*window);
        if (!geometry) return std::unexpected("no such window");
        // The part of the window that lies on the screen.
        const int left = std::max(geometry->x, 0);
        const int top = std::max(geometry->y, 0);
        const int right = std::min(geometry->x + geometry->width, screen.width);
        const int bottom = std::min(geometry->y + geometry->height, screen.height);
        // XGetImage fails for an area that reaches outside the root window, so a window with no
        // visible part is turned away before the call.
        if (right <= left || bottom <= top) return std::unexpected("the window is off screen");
        // A window 100 pixels wide at x = -10 gives left 0, right 90 and a width of 90, so the
        // image can be smaller than the window.
        area = {left, top, right - left, bottom - top};
    }
    XImage* shot =
        XGetImage(impl_->display, impl_->root, area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (shot == nullptr) return std::unexpected("XGetImage failed");

    // Each colour channel is scaled from its mask to 8 bits.
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        // A zero mask has no lowest set bit to shift to and would lead to a division by zero
        // below.
        if (mask == 0) return 0;
        const int shift = std::countr_zero(mask);
        const unsigned long max = mask >> shift;
        // With mask 0xF800 the shift is 11 and max is 31, so a channel value of 31 becomes 255 and
        // 16 becomes 16 * 255 / 31 = 131.
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    Image image;
    image.width = area.width;
    image.height = area.height;
    image.rgb.resize(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * 3);
    size_t at = 0;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.rgb[at++] = channel(pixel, shot->red_mask);
            image.rgb[at++] = channel(pixel, shot->green_mask);
            image.rgb[at++] = channel(pixel, shot->blue_mask);
        }
    }
    XDestroyImage(shot);
    return image;
}

// Errors from setting the focus are dropped, and the result says only that the window still
// exists. Use wait_for_focus to learn whether the focus arrived.
bool X11::focus(WindowId window) {
    XSetInputFocus(impl_->display, window, RevertToPointerRoot, CurrentTime);
    XSync(impl_->display, False);
    return window_info(window).has_value();
}

// x and y are relative to the window's top left corner. The events act like a real pointer, so the
// click reaches whatever window is on top at that spot, and the pointer stays there afterwards.
bool X11::click(WindowId window, int x, int y, int button) {
    auto where = geometry(window);
    if (!where) return false;
    ::Display* display = impl_->display;
    const auto number = static_cast<unsigned>(button);
    // The last argument of the XTEST calls is a delay in milliseconds; CurrentTime is 0, so the
    // events are sent without one.
    XTestFakeMotionEvent(display, DefaultScreen(display), where->x + x, where->y + y, CurrentTime);
    const bool done = XTestFakeButtonEvent(display, number, True, CurrentTime) != 0 &&
                      XTestFakeButtonEvent(display, number, False, CurrentTime) != 0;
    XSync(display, False);
    return done;
}

// Drags at a fixed pace, pausing after each move and after the press. Both geometries are read
// before the button goes down, so a target that moves during the drag isn't followed.
bool X11::drag(WindowId from, int from_x, int from_y, WindowId to, int to_x, int to_y, int steps,
               Duration pause) {
    auto start = geometry(from);
    auto end = geometry(to);
    if (!start || !end || steps < 1) return false;
    ::Display* display = impl_->display;
    const int screen = DefaultScreen(display);
    const int x0 = start->x + from_x, y0 = start->y + from_y;
    const int x1 = end->x + to_x, y1 = end->y + to_y;
    const auto move = [&](int x, int y) {
        XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(pause);
    };
    move(x0, y0);
    bool done = XTestFakeButtonEvent(display, 1, True, CurrentTime) != 0;
    XSync(display, False);
    std::this_thread::sleep_for(pause);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the rounding from adding up and lands exactly on the
        // target: from 100 to 200 in 4 steps gives 125, 150, 175, 200.
        move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    }
    // A few more moves on the target, so that it has answered the drag
    // before the drop.
    for (int i = 0; i < 5; ++i) move(x1 + (i % 2), y1);
    // The release stands before && done so that it is sent even if the press failed; the other
    // order could leave the button held down.
    done = XTestFakeButtonEvent(display, 1, False, CurrentTime) != 0 && done;
    XSync(display, False);
    return done;
}

// Takes screen coordinates, unlike click(), and waits until the server has processed the move.
bool X11::move_pointer(Point where) {
    ::Display* display = impl_->display;
    const bool done =
        XTestFakeMotionEvent(display, DefaultScreen(display), where.x, where.y, CurrentTime) != 0;
    XSync(display, False);
    return done;
}

// The button stays down on the server until release() is called with the same number.
bool X11::press(int button) {
    const bool done =
        XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), True, CurrentTime) != 0;
    XSync(impl_->display, False);
    return done;
}

bool X11::release(int button) {
    const bool done = XTestFakeButtonEvent(impl_->display, static_cast<unsigned>(button), False,
                                           CurrentTime) != 0;
    XSync(impl_->display, False);
    return done;
}

bool X11::click_at(Point where, int button) {
    return move_pointer(where) && press(button) && release(button);
}

// Drags at the pace of the programs involved: it waits for steps.started near the source, then
// moves to the target and waits for steps.accepted there. One deadline covers both waits, so time
// spent on the first is missing from the second. An empty function means there is nothing to wait
// for, and that wait ends at once without a nudge.
bool X11::drag(Point from, Point to, const DragSteps& steps) {
    const auto deadline = Clock::now() + steps.timeout;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<Duration>(deadline - Clock::now()), Duration{0});
    };
    // Moves the pointer by one pixel and back while waiting, so that the
    // programs keep getting motion to answer; each poll gives them 20 ms.
    const auto nudge_until = [&](Point at, const std::function<bool()>& done) {
        for (int i = 0;; ++i) {
            // The condition is tested before the deadline, so one that came true during the last
            // poll still counts.
            if (!done || done()) return true;
            if (left() == Duration{0}) return false;
            move_pointer({at.x + (i % 2), at.y});
            wait_until(done, std::min(left(), Duration{20}));
        }
    };
    if (!move_pointer(from) || !press(1)) return false;
    // Past GTK's drag threshold (8 pixels) towards the target.
    const int dx = to.x > from.x ? 16 : to.x < from.x ? -16 : 0;
    const int dy = to.y > from.y ? 16 : to.y < from.y ? -16 : 0;
    // From (100, 100) to (300, 100) dx is 16 and dy is 0, so the pointer alternates between x =
    // 116 and 117 until the drag has started.
    bool done = nudge_until({from.x + dx, from.y + dy}, steps.started);
    if (done) {
        // A path of moves to the target, each one taken in by the server
        // before the next is sent; the wait that follows is what lets the
        // programs catch up.
        constexpr int path = 10;
        for (int i = 1; i <= path; ++i) {
            move_pointer(
                {from.x + (to.x - from.x) * i / path, from.y + (to.y - from.y) * i / path});
        }
        done = nudge_until(to, steps.accepted);
    }
    // The button is released also when a wait timed out, so a failed drag doesn't leave it held
    // for the next test.
    return release(1) && done;
}

// Returns 0 both when nothing has the focus and when the focus follows the pointer, as PointerRoot
// isn't a window.
WindowId X11::focused_window() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(impl_->display, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

// Toolkits may put the focus on a child window, so each poll climbs from the focus window towards
// the root looking for the wanted one. If a window on the way vanishes, that poll answers false
// and the next starts afresh.
bool X11::wait_for_focus(WindowId window, Duration timeout) {
    return wait_until(
        [&] {
            // The focus window, or an ancestor of it below the root, is `window`.
            for (Window at = focused_window(); at != 0 && at != impl_->root;) {
                if (at == window) return true;
                Window root = 0;
                Window parent = 0;
                Window* children = nullptr;
                unsigned int count = 0;
                if (XQueryTree(impl_->display, at, &root, &parent, &children, &count) == 0) {
                    return false;
                }
                if (children != nullptr) XFree(children);
                at = parent;
            }
            return false;
        },
        timeout);
}

// Sends a combination such as "ctrl+shift+a" to whichever window has the focus. Modifier names are
// lower case, and the key is an X keysym name such as "Return". All names are resolved before the
// first event, so an unknown one returns false with no key left pressed. True means the events
// were sent, not that a program acted on them.
bool X11::key(std::string_view combination) {
    ::Display* display = impl_->display;
    std::vector<KeyCode> modifiers;
    std::string_view rest = combination;
    // Every part before the last '+' is a modifier; the last names the key,
    // which may itself be "plus".
    for (auto plus = rest.find('+'); plus != std::string_view::npos && plus + 1 < rest.size();
         plus = rest.find('+')) {
        const std::string_view name = rest.substr(0, plus);
        KeySym modifier = NoSymbol;
        if (name == "ctrl") modifier = XK_Control_L;
        if (name == "shift") modifier = XK_Shift_L;
        if (name == "alt") modifier = XK_Alt_L;
        if (name == "super") modifier = XK_Super_L;
        if (modifier == NoSymbol) return false;
        modifiers.push_back(XKeysymToKeycode(display, modifier));
        rest.remove_prefix(plus + 1);
    }
    const KeySym symbol = XStringToKeysym(std::string(rest).c_str());
    if (symbol == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(display, symbol);
    // The symbol exists but no key of the current keymap produces it.
    if (code == 0) return false;
    // Keys whose symbol needs Shift on this keymap (such as "A" or "?").
    if (XkbKeycodeToKeysym(display, code, 0, 0) != symbol &&
        XkbKeycodeToKeysym(display, code, 0, 1) == symbol) {
        // For "A" the key's plain symbol is "a" and its shifted one "A", so Shift is added; for
        // "a" the plain symbol already matches.
        modifiers.push_back(XKeysymToKeycode(display, XK_Shift_L));
    }
    for (KeyCode m : modifiers) XTestFakeKeyEvent(display, m, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Modifiers go up in reverse order, after the key itself, as on a real keyboard.
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
        XTestFakeKeyEvent(display, *m, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

// Types one character at a time through key(). It stops at the first character it can't produce,
// and what came before has already been typed.
bool X11::type(std::string_view text) {
    for (const char c : text) {
        // Keysyms of printable ASCII characters equal their character codes, so a cast is enough.
        // The newline has to be mapped to Return by hand. Going through the keysym's name turns
        // '+' into "plus", which key() can't mistake for its separator.
        const KeySym symbol = c == ' ' ? XK_space : c == '\n' ? XK_Return : static_cast<KeySym>(c);
        const char* name = XKeysymToString(symbol);
        if (name == nullptr || !key(name)) return false;
    }
    return true;
}

}  // namespace e2e
