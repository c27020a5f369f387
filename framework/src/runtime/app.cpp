/*
 * Drives the application from the start of its event loop to the end of the process. App::run
 * hands AppState::ready to the backend as the start task, and ready creates the configured
 * windows, runs the setup hook and then notifies the modules. The loop ends when the last window
 * is gone, when set-up fails or when App::exit is called, and finish then takes everything down in
 * a fixed order. The `exiting` flag is shared by these paths, so that a closing window does not
 * replace an exit code already chosen.
 */
#include <cstdio>
#include <cstdlib>

#include "orrery/app.hpp"
#include "runtime/boundary.hpp"
#include "runtime/config_check.hpp"
#include "runtime/diagnostics.hpp"
#include "runtime/state.hpp"

namespace orrery {
namespace detail {

// An external URL is used as it is. Otherwise leading slashes are stripped from the app path, so
// "docs/a.html" and "//docs/a.html" give the same address, and an empty path gives the root.
std::string start_url(const WindowConfig& config) {
    if (const Url* url = config.url.external_url()) {
        return url->href();
    }
    std::string_view path = *config.url.app_path();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(local_content_scheme) + "://" + std::string(local_content_host) + "/" +
           std::string(path);
}

void AppState::ready() {
    set_up = true;
    start_diagnostics(*this);
    // Any failure ends the loop with exit code 101. Callers return right after it, so later
    // windows, the hook and the modules are skipped.
    const auto fail = [this](const std::string& message) {
        std::fprintf(stderr, "Failed to setup app: %s\n", message.c_str());
        exiting = true;
        backend->quit(101);
    };
    for (const WindowConfig& config : context.config.app.windows) {
        if (!config.create) continue;
        if (auto created = create_window(config); !created) {
            fail(created.error().message);
            return;
        }
    }
    // The asset table needs no set-up: the backend serves it from the
    // context as pages ask for it.
    if (SetupHook hook = std::exchange(setup_hook, nullptr)) {
        std::expected<void, Error> result;
        // `result` starts out as success, so a hook that threw can be told only by what contain()
        // returns.
        const bool returned = contain("the setup hook", [&] { result = hook(app); });
        if (!returned) {
            fail("the setup hook threw an exception");
            return;
        }
        if (!result) {
            fail(result.error().message);
            return;
        }
    }
    for (auto& module : modules) {
        contain("the ready notification of a module", [&] { module->on_ready(app); });
    }
}

std::expected<void, Error> AppState::create_window(const WindowConfig& config) {
    if (config.label.empty()) {
        return std::unexpected(Error{"a window needs a label"});
    }
    if (find_window(config.label) != nullptr) {
        return std::unexpected(Error{"a window labelled \"" + config.label + "\" already exists"});
    }
    const auto failed = [&](const Error& error) {
        return std::unexpected(Error{"window \"" + config.label + "\": " + error.message});
    };
    if (auto sizes = check_window_sizes(config); !sizes) {
        return failed(sizes.error());
    }
    // The record joins `windows` only after the backend has succeeded, so a failure leaves the
    // list as it was. It lives on the heap, so the references given to the backend stay valid when
    // the pointer is moved into the list.
    auto window = std::make_unique<WindowState>(*this, config.label);
    window->webview = std::make_unique<WebViewState>(*this, *window, config.label);
    const Image* icon =
        context.default_window_icon.empty() ? nullptr : &context.default_window_icon;
    WindowRequest request{config,           start_url(config), icon,
                          document_scripts, *window,           *window->webview};
    auto created = backend->create_window(request);
    if (!created) {
        return failed(created.error());
    }
    window->backend = std::move(*created);
    window->webview->backend = &window->backend->webview();
    windows.push_back(std::move(window));
    return {};
}

AppState::~AppState() {
    // Cleared by hand so that windows go before modules, whatever the order in which the members
    // are declared.
    windows.clear();
    modules.clear();
}

void AppState::window_destroyed(WindowState& window) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->get() != &window) continue;
        if (window.webview) window.webview->forget_documents({});
        // The record dies at the end of this scope, after the list is
        // consistent; the caller touches nothing of it afterwards.
        const std::unique_ptr<WindowState> gone = std::move(*it);
        windows.erase(it);
        // Closing the last window ends the program with code 0, unless an exit is already under
        // way with a code of its own.
        if (windows.empty() && !exiting) {
            exiting = true;
            backend->quit(0);
        }
        return;
    }
}

WebViewState* AppState::find_webview(std::string_view label) const {
    for (const auto& window : windows) {
        if (window->webview && window->webview->label == label) return window->webview.get();
    }
    return nullptr;
}

WindowState* AppState::find_window(std::string_view label) const {
    for (const auto& window : windows) {
        if (window->label == label) return window.get();
    }
    return nullptr;
}

void AppState::post(std::function<void()> task) {
    // The wrapper catches what the task throws, so no exception travels through the toolkit's
    // event loop.
    backend->post([task = std::move(task)] { contain("a posted task", task); });
}

void AppState::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
    backend->post_delayed(delay, [task = std::move(task)] { contain("a timed task", task); });
}

void AppState::finish(int code) {
    // Listeners hear of the exit while windows and modules still exist. The backend is shut down
    // last, after the windows that use it.
    contain("an exit listener", [&] {
        events.emit(Event{std::string(event_names::exit), "", nlohmann::json{{"code", code}}});
    });
    windows.clear();
    modules.clear();
    backend->shutdown();
}

}  // namespace detail

// --- The public handle -----------------------------------------------------------

void App::run() {
    detail::AppState& state = *state_;
    // The thread that built the application initialised the toolkit; the loop
    // must run there too.
    detail::expect_main_thread(state, "App::run");
    state.main_thread = std::this_thread::get_id();
    // Blocks until something calls quit, then returns the code given there.
    const int code = state.backend->run([&state] { state.ready(); });
    state.finish(code);
    // Ends the process, so run() never returns and destructors of the caller's local objects do
    // not run.
    std::exit(code);
}

WebView* App::get_webview(std::string_view label) const {
    detail::expect_main_thread(*state_, "App::get_webview");
    detail::WebViewState* webview = state_->find_webview(label);
    // The handle is part of the window's record, so the pointer is good only until that window is
    // destroyed. An unknown label gives null.
    return webview ? &webview->handle : nullptr;
}

Window* App::get_window(std::string_view label) const {
    detail::expect_main_thread(*state_, "App::get_window");
    detail::WindowState* window = state_->find_window(label);
    return window ? &window->handle : nullptr;
}

const Context& App::context() const { return state_->context; }
const LocalOrigins& App::local_origins() const { return state_->local_origins; }

EventBus& App::events() {
    detail::expect_main_thread(*state_, "App::events");
    return state_->events;
}

void App::post(std::function<void()> task) { state_->post(std::move(task)); }

void App::exit(int code) {
    detail::expect_main_thread(*state_, "App::exit");
    // Set before quitting, so that the last window closing afterwards does not turn exit(3) into
    // code 0.
    state_->exiting = true;
    state_->backend->quit(code);
}

}  // namespace orrery
