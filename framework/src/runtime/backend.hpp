// The seam between the portable runtime and a platform backend (GTK +
// WebKitGTK on Linux; AppKit + WKWebView would sit beside it). No toolkit
// type crosses it: the runtime drives the backend through these interfaces
// and the backend reports what the toolkit tells it through the *Events
// interfaces, always on the main thread.
//
// A backend implements Backend (start-up, windows, the loop) and hands out
// its roles: the menus (MenuBackend), the desktop and the image decoder (the
// public orrery::Desktop and orrery::ImageDecoder), plus one BackendWindow
// and one BackendWebView per window. The window, web view, desktop and
// decoder roles are what modules read, through orrery/module_host.hpp.
//
// Exceptions never cross the seam into the toolkit's C code. Everything the
// backend calls in the runtime (the *Events interfaces) is noexcept: the
// runtime catches what its own code or the application's throws in there,
// writes it to standard error and carries on with a safe answer (a
// navigation or a close is allowed, a notification is dropped). A backend
// lets nothing leave the C callbacks it registers with the toolkit either.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "menu/install.hpp"
#include "orrery/app.hpp"
#include "orrery/command.hpp"
#include "orrery/config.hpp"
#include "orrery/error.hpp"
#include "orrery/menu.hpp"
#include "orrery/native.hpp"
#include "runtime/load_failure.hpp"

namespace orrery::detail {

enum class DragPhase { Enter, Over, Drop, Leave };

struct DragEvent {
    DragPhase phase;
    std::vector<std::string> paths;  // Enter and Drop
    double x = 0;                    // pointer position in the web view,
    double y = 0;                    // from its top-left corner
};

// One call a page made through the command bridge, as the backend received
// it from the page's content process.
struct Invocation {
    std::string key;
    std::string identifier;
    std::string arguments;  // JSON text with byte placeholders (bridge/wire.hpp)
    std::vector<Bytes> buffers;
    // The calling document, as its content process read it at the moment of
    // the call: its URL, its serialised origin ("null" when opaque) and the
    // id the backend gave it.
    std::string document_url;
    std::string document_origin;
    std::uint64_t document = 0;
    // Answers the call; called at most once, on the main thread. A dropped
    // call is never answered.
    std::function<void(const Answer&)> reply;
};

// The platform's own view of windows, web views, the desktop and images is
// public (orrery/native.hpp): modules read it through the module host.
using orrery::Desktop;
using orrery::ImageDecoder;
using orrery::MenuPosition;
using orrery::MonitorInfo;
using orrery::NativeWebView;
using orrery::NativeWindow;
using orrery::PhysicalPoint;
using orrery::PhysicalRect;
using orrery::PhysicalSize;
using orrery::Theme;
using orrery::WindowGeometry;
using orrery::WindowStatus;
using BackendDesktop = orrery::Desktop;
using BackendImages = orrery::ImageDecoder;

// What a backend reports about one web view.
class WebViewEvents {
  public:
    virtual ~WebViewEvents() = default;
    // The web view committed a new page (Started) or finished loading it
    // (Finished). Loads that failed are not reported here.
    virtual void on_load_changed(PageLoadEvent event, std::string_view uri) noexcept = 0;
    // Loading `uri` in the main frame failed, before or after its commit;
    // `requested` is the address the navigation was asked for, before any
    // redirect (the same as `uri` without one). The web view no longer shows
    // a page of that address: WebKit's own error page is never shown; the
    // runtime puts up the failure view.
    virtual void on_load_failed(std::string_view uri, std::string_view requested,
                                LoadFailure failure) noexcept = 0;
    // --- Failed loads: retry ------------------------------------------------
    // The user pressed Retry in the failure view.
    virtual void on_retry_requested() noexcept = 0;
    // The system's network came back (or changed while available).
    virtual void on_network_available() noexcept = 0;
    // --- End of failed loads ------------------------------------------------
    // Asked for every navigation of every frame; false refuses it.
    virtual bool on_navigation(std::string_view uri) noexcept = 0;
    // The content process ended without being asked to.
    virtual void on_web_process_terminated() noexcept = 0;
    virtual void on_drag(const DragEvent& event) noexcept = 0;
    // A page called a native command.
    virtual void on_invoke(Invocation invocation) noexcept = 0;
    // Documents were replaced or removed; their channels are dead.
    virtual void on_documents_gone(std::span<const std::uint64_t> documents) noexcept = 0;
};

// What a backend reports about one window.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    // The user asked to close the window; false keeps it open.
    virtual bool on_close_requested() noexcept = 0;
    // The native window is gone; the runtime drops its records of it.
    virtual void on_destroyed() noexcept = 0;
};

class BackendWebView : public NativeWebView {
  public:
    // Runs `script` in the current page; returns at once.
    virtual void evaluate(const std::string& script) = 0;
    // Hands `payload` (JSON text) to channel `channel` of `document`. With
    // `fetch`, the payload is a token the page script fetches the value with
    // (the bridge's channel-data command). A document that is gone is
    // reported through WebViewEvents::on_documents_gone.
    virtual void send_to_channel(std::uint64_t document, std::uint32_t channel,
                                 const std::string& payload, bool fetch) = 0;
    virtual void reload() = 0;
    // --- Failed loads: the failure view ----------------------------------------
    // Loads `uri` in the main frame.
    virtual void load(const std::string& uri) = 0;
    // Covers the web view with the framework's own failure view: plain words
    // and a Retry button, no web content, so no page, hook or bridge is
    // involved. Showing it again replaces the words.
    virtual void show_load_failure(const LoadFailureView& view) = 0;
    virtual void hide_load_failure() = 0;
    // --- End of failed loads ------------------------------------------------------
};

// A native window (status, geometry, monitor: NativeWindow) with its web view.
class BackendWindow : public NativeWindow {
  public:
    virtual BackendWebView& webview() = 0;
    virtual void close() = 0;
};

// --- Application menu ----------------------------------------------------------
// What a backend reports about the menus it shows, and what it shows them
// with, besides installation (MenuInstaller). Reported on the main thread.
class MenuEvents {
  public:
    virtual ~MenuEvents() = default;
    // An item of the application's own (plain, check or icon item) was
    // chosen. A check item has already changed its checked state on screen;
    // the runtime changes its model to match.
    virtual void on_menu_item_chosen(std::string_view id) noexcept = 0;
    // The Quit item was chosen: the application ends through its normal exit.
    virtual void on_quit_requested() noexcept = 0;
};

class MenuBackend : public MenuInstaller {
  public:
    // Where chosen items are reported from now on; set before the first
    // installation. `events` outlives the backend's menus.
    virtual void set_menu_events(MenuEvents& events) = 0;
    // Shows `menu` as a pop-up menu in `window`, at `position` or, when
    // absent, at the pointer. Returns once the menu is shown.
    virtual std::expected<void, Error> popup_menu(BackendWindow& window, const Menu& menu,
                                                  std::optional<MenuPosition> position) = 0;
    // Shows `menu` in `window` in place of the application menu; null shows
    // the application menu there again.
    virtual std::expected<void, Error> set_window_menu(BackendWindow& window, const Menu* menu) = 0;
};
// --- End of application menu ---------------------------------------------------

// What the backend needs to create one window and its web view.
struct WindowRequest {
    const WindowConfig& config;
    std::string start_url;  // absolute, ready to load
    const Image* icon;      // the default window icon, or null
    // Scripts for every document of every frame of the web view, run in the
    // page's world before its own scripts.
    std::span<const std::string> document_scripts;
    WindowEvents& window_events;
    WebViewEvents& webview_events;
};

// The backend hands out its roles: the application's menus, the desktop, the
// image decoder. Each lives as long as the backend.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual MenuBackend& menus() = 0;
    virtual Desktop& desktop() = 0;
    virtual ImageDecoder& images() = 0;
    // Refuses window options that this platform does not carry out. Checks
    // that hold on every platform are the runtime's.
    virtual std::expected<void, Error> check_window_config(const WindowConfig& config) const = 0;
    // Opens the display and prepares the web view's shared state: web data
    // kept under the application identifier, and the framework's content
    // scheme serving the context's asset table.
    // `launch_key` is the command bridge's key for this launch: the page
    // script the backend installs sends it with every call.
    virtual std::expected<void, Error> init(const Context& context,
                                            std::string_view launch_key) = 0;
    // The running application's name as the platform shows it to the user,
    // if it reports one; the default menu's About, Hide and Quit titles use
    // it. Asked after init().
    virtual std::optional<std::string> application_name() = 0;
    // How the running program was installed, as its installed location says
    // ("deb" for the Debian package); absent when it runs from a build tree.
    // Asked after init().
    virtual std::optional<std::string> bundle_type() = 0;
    virtual std::expected<std::unique_ptr<BackendWindow>, Error> create_window(
        const WindowRequest& request) = 0;
    // Schedules `task` on the main loop; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs the main loop until quit() and returns its code. `on_start` runs
    // first, before any other event is handled. A request of the system to
    // end the program (SIGTERM, SIGINT, SIGHUP on Unix) ends the loop with 0.
    // When init() found another instance of the application running (same
    // identifier, same user), it has asked that one to present its windows,
    // and run() returns 0 at once without calling `on_start`.
    virtual int run(std::function<void()> on_start) = 0;
    virtual void quit(int code) = 0;
    // Releases the toolkit's shared state after the loop has ended.
    virtual void shutdown() = 0;
};

// The backend of the platform this program was built for.
std::unique_ptr<Backend> create_platform_backend();

}  // namespace orrery::detail
