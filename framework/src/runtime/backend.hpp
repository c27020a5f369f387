// The seam between the portable runtime and a platform backend (GTK +
// WebKitGTK on Linux; AppKit + WKWebView would sit beside it). No toolkit
// type crosses it: the runtime drives the backend through this interface and
// the backend reports what the toolkit tells it through BackendEvents, always
// on the main thread.
#pragma once

#include <chrono>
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

// What a backend reports about one web view.
class WebViewEvents {
  public:
    virtual ~WebViewEvents() = default;
    // The web view committed a new page (Started) or finished loading it
    // (Finished). Loads that failed are not reported here.
    virtual void on_load_changed(PageLoadEvent event, std::string_view uri) = 0;
    // Loading `uri` in the main frame failed, before or after its commit. The
    // web view no longer shows a page of that address: it keeps the previous
    // page when nothing was committed, or shows the backend's own failure
    // page, which is not reported as a load.
    virtual void on_load_failed(std::string_view uri) = 0;
    // Asked for every navigation of every frame; false refuses it.
    virtual bool on_navigation(std::string_view uri) = 0;
    // The content process ended without being asked to.
    virtual void on_web_process_terminated() = 0;
    virtual void on_drag(const DragEvent& event) = 0;
    // A page called a native command.
    virtual void on_invoke(Invocation invocation) = 0;
    // Documents were replaced or removed; their channels are dead.
    virtual void on_documents_gone(std::span<const std::uint64_t> documents) = 0;
};

// What a backend reports about one window.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    // The user asked to close the window; false keeps it open.
    virtual bool on_close_requested() = 0;
    // The native window is gone; the runtime drops its records of it.
    virtual void on_destroyed() = 0;
};

class BackendWebView {
  public:
    virtual ~BackendWebView() = default;
    // Runs `script` in the current page; returns at once.
    virtual void evaluate(const std::string& script) = 0;
    // Hands `payload` (JSON text) to channel `channel` of `document`. With
    // `fetch`, the payload is a token the page script fetches the value with
    // (the bridge's channel-data command). A document that is gone is
    // reported through WebViewEvents::on_documents_gone.
    virtual void send_to_channel(std::uint64_t document, std::uint32_t channel,
                                 const std::string& payload, bool fetch) = 0;
    virtual void reload() = 0;
};

class BackendWindow {
  public:
    virtual ~BackendWindow() = default;
    virtual BackendWebView& webview() = 0;
    virtual void close() = 0;
};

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

// The backend also installs the application's menu bar (MenuInstaller).
class Backend : public MenuInstaller {
  public:
    ~Backend() override = default;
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
    virtual std::expected<std::unique_ptr<BackendWindow>, Error> create_window(
        const WindowRequest& request) = 0;
    // Schedules `task` on the main loop; callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    virtual void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs the main loop until quit() and returns its code. `on_start` runs
    // first, before any other event is handled.
    virtual int run(std::function<void()> on_start) = 0;
    virtual void quit(int code) = 0;
    // Releases the toolkit's shared state after the loop has ended.
    virtual void shutdown() = 0;
};

// The backend of the platform this program was built for.
std::unique_ptr<Backend> create_platform_backend();

}  // namespace orrery::detail
