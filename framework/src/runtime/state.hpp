// The runtime's records of the application, its windows and web views. Each
// record is heap-held and owns the public handle that points back at it, so a
// handle's address is stable for the record's life.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orrery/app.hpp"
#include "orrery/module_host.hpp"
#include "runtime/backend.hpp"
#include "runtime/bridge.hpp"
#include "runtime/load_failure.hpp"
#include "runtime/reload_backoff.hpp"

namespace orrery::detail {

struct WebViewState final : WebViewEvents {
    WebViewState(AppState& app, WindowState& window, std::string label);

    std::expected<void, Error> eval(std::string script, ScriptGuard guard);
    void run_script(const std::string& script, const ScriptGuard& guard);

    // WebViewEvents
    void on_load_changed(PageLoadEvent event, std::string_view uri) noexcept override;
    void on_load_failed(std::string_view uri, std::string_view requested,
                        LoadFailure failure) noexcept override;
    void on_retry_requested() noexcept override;
    void on_network_available() noexcept override;
    bool on_navigation(std::string_view uri) noexcept override;
    void on_web_process_terminated() noexcept override;
    void on_drag(const DragEvent& event) noexcept override;
    void on_invoke(Invocation invocation) noexcept override;
    void on_documents_gone(std::span<const std::uint64_t> documents) noexcept override;

    // Loads the address that failed again, now.
    void retry_failed_load();

    // Channels and resources of documents that are gone are dropped, or of
    // every document when `documents` is empty.
    void forget_documents(std::span<const std::uint64_t> documents);
    // What the modules keep for `documents` and the resources they made are
    // released.
    void release_documents(std::span<const std::uint64_t> documents);

    struct HeldScript {
        std::string script;
        ScriptGuard guard;
    };

    AppState& app;
    WindowState& window;
    std::string label;
    WebView handle{*this};
    BackendWebView* backend = nullptr;  // owned by the window's BackendWindow
    bool committed_once = false;
    std::optional<Url> committed_url;
    std::deque<HeldScript> held;
    ReloadBackoff backoff;
    bool reload_pending = false;
    // The main-frame address whose load failed, while the failure view shows.
    std::optional<std::string> failed_uri;
    bool retry_by_itself = false;
    RetrySchedule retry_schedule;
    std::uint64_t retry_generation = 0;  // a timer of an older failure does nothing
    ResourceTable resources;             // made by this web view's documents
    // The documents reported gone lately, newest last: a call of one of them
    // that was on its way when the report came has what it made released.
    std::deque<std::uint64_t> recently_gone;
    static constexpr std::size_t recently_gone_kept = 256;
};

struct WindowState final : WindowEvents {
    WindowState(AppState& app, std::string label);

    // WindowEvents
    bool on_close_requested() noexcept override;
    void on_destroyed() noexcept override;

    AppState& app;
    std::string label;
    Window handle{*this};
    std::unique_ptr<WebViewState> webview;
    std::unique_ptr<BackendWindow> backend;
};

struct AppState final : MenuEvents {
    explicit AppState(App& handle) : app(handle) {}
    // The modules go before the backend and the bridge they use: a module
    // may have a thread that posts to the loop until it is destroyed.
    ~AppState();

    App& app;  // the handle that owns this record
    ModuleHost host{*this};
    Context context;
    LocalOrigins local_origins;
    SetupHook setup_hook;
    PageLoadHook page_load_hook;
    std::optional<Menu> menu;
    std::uint64_t menu_installs = 0;  // how many times a menu was installed
    // Modules listen to the events, so the bus outlives them.
    EventBus events;
    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::string> document_scripts;  // the modules', in module order
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Bridge> bridge;
    std::vector<std::unique_ptr<WindowState>> windows;  // in creation order
    // Written by build() and run(), read from any thread by the checks.
    std::atomic<std::thread::id> main_thread;
    bool set_up = false;
    bool exiting = false;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread.load(); }

    // The ready step: windows from the configuration, the setup hook, the
    // modules' ready notification. Ends the loop with 101 on failure.
    void ready();
    std::expected<void, Error> create_window(const WindowConfig& config);
    void window_destroyed(WindowState& window);
    WebViewState* find_webview(std::string_view label) const;
    WindowState* find_window(std::string_view label) const;
    // Schedules `task` on the main loop; an exception it throws is contained.
    void post(std::function<void()> task);
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task);
    // Runs when the loop has ended: exit notification, then clean-up.
    void finish(int code);

    // Installs `bar` as the application menu and keeps it as `menu`.
    std::expected<void, Error> install_app_menu(Menu bar);
    // MenuEvents
    void on_menu_item_chosen(std::string_view id) noexcept override;
    void on_quit_requested() noexcept override;
};

// Builds an application on a given backend; Builder::build uses the
// platform's backend, tests use a fake one.
struct BuilderAccess {
    static std::expected<std::unique_ptr<App>, Error> build(Builder&& builder, Context context,
                                                            std::unique_ptr<Backend> backend);
    static AppState& state(App& app) { return *app.state_; }
};

// The URL a window's web view starts at.
std::string start_url(const WindowConfig& config);

// Aborts with a message naming `what` when called off the application's main
// thread. Active in debug and sanitizer builds; nothing in release builds.
#if defined(NDEBUG) && !defined(ORRERY_CHECK_THREADS)
inline void expect_main_thread(const AppState&, const char*) {}
#else
void expect_main_thread(const AppState& app, const char* what);
#endif

}  // namespace orrery::detail
