#include <cstdio>
#include <cstdlib>

#include "menu/default_menu.hpp"
#include "menu/install.hpp"
#include "orrery/app.hpp"
#include "runtime/builtin_modules.hpp"
#include "runtime/state.hpp"

namespace orrery {

struct Builder::Registrations {
    SetupHook setup;
    PageLoadHook page_load;
    std::optional<Menu> menu;
    bool default_menu = true;
    std::vector<std::unique_ptr<Module>> modules;
};

Builder::Builder() : registrations_(std::make_unique<Registrations>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::setup(SetupHook hook) {
    registrations_->setup = std::move(hook);
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    registrations_->page_load = std::move(hook);
    return *this;
}

Builder& Builder::menu(Menu menu) {
    registrations_->menu = std::move(menu);
    return *this;
}

Builder& Builder::enable_default_menu(bool enabled) {
    registrations_->default_menu = enabled;
    return *this;
}

Builder& Builder::module(std::unique_ptr<Module> module) {
    registrations_->modules.push_back(std::move(module));
    return *this;
}

namespace detail {

std::expected<App, Error> BuilderAccess::build(Builder&& builder, Context context,
                                               std::unique_ptr<Backend> backend) {
    const std::unique_ptr<Builder::Registrations> registrations =
        std::move(builder.registrations_);
    if (!registrations) {
        return std::unexpected(Error{"the builder was already used"});
    }
    auto state = std::make_unique<AppState>();
    state->context = std::move(context);
    state->local_origins.base_url = state->context.config.build.frontend_dist;
    state->setup_hook = std::move(registrations->setup);
    state->page_load_hook = std::move(registrations->page_load);

    if (auto opened = backend->init(state->context); !opened) {
        return std::unexpected(opened.error());
    }
    state->backend = std::move(backend);

    state->menu = std::move(registrations->menu);
    if (!state->menu && registrations->default_menu) {
        state->menu = default_menu(state->context.package_info, state->context.config.bundle,
                                   state->backend->application_name());
    }
    if (state->menu) {
        if (auto installed = install_menu(*state->menu, *state->backend); !installed) {
            return std::unexpected(installed.error());
        }
    }

    state->modules = builtin_modules();
    for (auto& module : registrations->modules) {
        state->modules.push_back(std::move(module));
    }
    App app(std::move(state));
    for (auto& module : app.state_->modules) {
        module->initialize(app);
    }
    return app;
}

std::string start_url(const WindowConfig& config) {
    if (const Url* url = config.url.external_url()) {
        return url->href();
    }
    std::string_view path = *config.url.app_path();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return std::string(local_content_scheme) + "://" + std::string(local_content_host) + "/" +
           std::string(path);
}

// --- AppState -----------------------------------------------------------------

void AppState::ready() {
    set_up = true;
    const auto fail = [this](const Error& error) {
        std::fprintf(stderr, "Failed to setup app: %s\n", error.message.c_str());
        exiting = true;
        backend->quit(101);
    };
    for (const WindowConfig& config : context.config.app.windows) {
        if (!config.create) continue;
        if (auto created = create_window(config); !created) {
            fail(created.error());
            return;
        }
    }
    // The asset table would be set up here; an empty one needs nothing.
    if (SetupHook hook = std::exchange(setup_hook, nullptr)) {
        if (auto result = hook(*app); !result) {
            fail(result.error());
            return;
        }
    }
    for (auto& module : modules) {
        module->on_ready(*app);
    }
}

std::expected<void, Error> AppState::create_window(const WindowConfig& config) {
    if (config.label.empty()) {
        return std::unexpected(Error{"a window needs a label"});
    }
    if (find_window(config.label) != nullptr) {
        return std::unexpected(Error{"a window labelled \"" + config.label + "\" already exists"});
    }
    auto window = std::make_unique<WindowState>(*this, config.label);
    window->webview = std::make_unique<WebViewState>(*this, *window, config.label);
    const Image* icon = context.default_window_icon.rgba.empty() ? nullptr
                                                                  : &context.default_window_icon;
    WindowRequest request{config, start_url(config), icon, *window, *window->webview};
    auto created = backend->create_window(request);
    if (!created) {
        return std::unexpected(Error{"window \"" + config.label + "\": " + created.error().message});
    }
    window->backend = std::move(*created);
    window->webview->backend = &window->backend->webview();
    windows.push_back(std::move(window));
    return {};
}

void AppState::window_destroyed(WindowState& window) {
    for (auto it = windows.begin(); it != windows.end(); ++it) {
        if (it->get() != &window) continue;
        // The record dies at the end of this scope, after the list is
        // consistent; the caller touches nothing of it afterwards.
        const std::unique_ptr<WindowState> gone = std::move(*it);
        windows.erase(it);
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

void AppState::finish(int code) {
    events.emit(Event{std::string(event_names::exit), "", nlohmann::json{{"code", code}}});
    windows.clear();
    modules.clear();
    backend->shutdown();
}

// --- WindowState ----------------------------------------------------------------

WindowState::WindowState(AppState& app_state, std::string window_label)
    : app(app_state), label(std::move(window_label)) {}

bool WindowState::on_close_requested() { return true; }

void WindowState::on_destroyed() { app.window_destroyed(*this); }

// --- WebViewState ----------------------------------------------------------------

WebViewState::WebViewState(AppState& app_state, WindowState& owner, std::string webview_label)
    : app(app_state), window(owner), label(std::move(webview_label)) {}

std::expected<void, Error> WebViewState::eval(std::string script, ScriptGuard guard) {
    if (std::this_thread::get_id() != app.main_thread) {
        // Another thread: hop to the main thread and find the web view again
        // there, since it may be gone by then.
        AppState* state = &app;
        state->backend->post([state, label = label, script = std::move(script),
                              guard = std::move(guard)]() mutable {
            if (WebViewState* webview = state->find_webview(label)) {
                (void)webview->eval(std::move(script), std::move(guard));
            }
        });
        return {};
    }
    if (!backend) {
        return std::unexpected(Error{"web view \"" + label + "\" has no native view"});
    }
    if (!committed_once) {
        held.push_back(HeldScript{std::move(script), std::move(guard)});
        return {};
    }
    run_script(script, guard);
    return {};
}

void WebViewState::run_script(const std::string& script, const ScriptGuard& guard) {
    if (guard && !(committed_url && guard(*committed_url))) {
        return;
    }
    backend->evaluate(script);
}

void WebViewState::on_load_changed(PageLoadEvent event, std::string_view uri) {
    auto parsed = Url::parse(uri);
    if (event == PageLoadEvent::Started) {
        committed_url = parsed ? std::optional<Url>(*parsed) : std::nullopt;
    }
    if (parsed && app.page_load_hook) {
        // Copy the hook: it may replace itself while it runs.
        PageLoadHook hook = app.page_load_hook;
        hook(handle, PageLoad{event, std::move(*parsed)});
    }
    if (event == PageLoadEvent::Started && !committed_once) {
        committed_once = true;
        std::deque<HeldScript> scripts = std::move(held);
        held.clear();
        for (const HeldScript& held_script : scripts) {
            run_script(held_script.script, held_script.guard);
        }
    }
}

bool WebViewState::on_navigation(std::string_view uri) {
    auto target = Url::parse(uri);
    if (!target) {
        return true;
    }
    for (auto& module : app.modules) {
        if (!module->allow_navigation(label, *target)) return false;
    }
    return true;
}

void WebViewState::on_web_process_terminated() {
    WebViewState* self = app.find_webview(label);
    if (self != this || app.find_window(window.label) == nullptr || reload_pending) {
        return;
    }
    const auto delay = backoff.delay_after_end(ReloadBackoff::Clock::now());
    reload_pending = true;
    AppState* state = &app;
    app.backend->post_delayed(delay, [state, label = label] {
        WebViewState* webview = state->find_webview(label);
        if (webview == nullptr) return;
        webview->reload_pending = false;
        webview->backoff.reloaded(ReloadBackoff::Clock::now());
        webview->backend->reload();
    });
}

void WebViewState::on_drag(const DragEvent& drag) {
    const nlohmann::json position = {{"x", drag.x}, {"y", drag.y}};
    Event event{"", label, nullptr};
    switch (drag.phase) {
        case DragPhase::Enter:
            event.name = event_names::drag_enter;
            event.payload = {{"paths", drag.paths}, {"position", position}};
            break;
        case DragPhase::Over:
            event.name = event_names::drag_over;
            event.payload = {{"position", position}};
            break;
        case DragPhase::Drop:
            event.name = event_names::drag_drop;
            event.payload = {{"paths", drag.paths}, {"position", position}};
            break;
        case DragPhase::Leave:
            event.name = event_names::drag_leave;
            break;
    }
    app.events.emit(event);
}

}  // namespace detail

// --- Public handles ----------------------------------------------------------------

const std::string& WebView::label() const { return state_.label; }
App& WebView::app() const { return *state_.app.app; }
Window& WebView::window() const { return state_.window.handle; }
const std::optional<Url>& WebView::committed_url() const { return state_.committed_url; }
std::expected<void, Error> WebView::eval(std::string script) {
    return state_.eval(std::move(script), nullptr);
}
std::expected<void, Error> WebView::eval(std::string script, ScriptGuard guard) {
    return state_.eval(std::move(script), std::move(guard));
}
void WebView::reload() {
    if (state_.backend) state_.backend->reload();
}

const std::string& Window::label() const { return state_.label; }
std::vector<WebView*> Window::webviews() const {
    if (!state_.webview) return {};
    return {&state_.webview->handle};
}
bool Window::is_webview_window() const {
    for (const WebView* webview : webviews()) {
        if (webview->label() != state_.label) return false;
    }
    return true;
}
void Window::close() {
    if (state_.backend) state_.backend->close();
}

App::App(std::unique_ptr<detail::AppState> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

void App::run() {
    state_->main_thread = std::this_thread::get_id();
    state_->app = this;
    detail::AppState* state = state_.get();
    const int code = state->backend->run([state] { state->ready(); });
    state->finish(code);
    std::exit(code);
}

WebView* App::get_webview(std::string_view label) const {
    detail::WebViewState* webview = state_->find_webview(label);
    return webview ? &webview->handle : nullptr;
}

Window* App::get_window(std::string_view label) const {
    detail::WindowState* window = state_->find_window(label);
    return window ? &window->handle : nullptr;
}

const Context& App::context() const { return state_->context; }
const LocalOrigins& App::local_origins() const { return state_->local_origins; }
EventBus& App::events() { return state_->events; }
void App::post(std::function<void()> task) { state_->backend->post(std::move(task)); }
void App::exit(int code) {
    state_->exiting = true;
    state_->backend->quit(code);
}

}  // namespace orrery
