// The application: built once from a Context and hooks, then run on the main
// thread. Windows and their web views are created from the configuration in
// the ready step; pages report their loads to the page-load hook.
//
// Threads. The thread that builds the application is its main thread, and
// every call of this header is made there, with two exceptions: App::post,
// which may be called from any thread, and the Builder, which is used before
// the application exists. Debug and sanitizer builds check this and abort on
// a call from another thread. To reach a web view from another thread, post
// a task and look the web view up by its label there, since it may be gone by
// the time the task runs.
//
// Lifetimes. The App lives on the heap from the build on and stays at one
// address until it is destroyed (run() never returns, so in a program until
// the process ends); modules and hooks may keep an App&. A Window or WebView
// reference stays valid until that window is destroyed; code that runs later
// (a posted task, a timer) finds it again by label.
//
// Exceptions. Hooks, module callbacks and posted tasks run inside the
// toolkit's callbacks. An exception that leaves one is caught there, written
// to standard error, and answered safely: a navigation is allowed, a
// page-load notification is dropped, a failing setup hook stops start-up like
// a setup hook that reports an error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/config.hpp"
#include "orrery/error.hpp"
#include "orrery/events.hpp"
#include "orrery/menu.hpp"
#include "orrery/module.hpp"
#include "orrery/url.hpp"

namespace orrery {

namespace detail {
struct AppState;
struct WindowState;
struct WebViewState;
class Backend;
struct BuilderAccess;
}  // namespace detail

class App;
class Window;
class WebView;

enum class PageLoadEvent {
    Started,   // the web view committed the navigation to a new page
    Finished,  // that page finished loading
};

struct PageLoad {
    PageLoadEvent event;
    Url url;
};

// Called once, in the ready step, after the configured windows exist. An
// error stops start-up.
using SetupHook = std::function<std::expected<void, Error>(App&)>;
// Called for every page-load notification of every web view.
using PageLoadHook = std::function<void(WebView&, const PageLoad&)>;
// Decides, at the moment a script is about to run, whether the page the web
// view has committed may receive it.
using ScriptGuard = std::function<bool(const Url& page)>;

class WebView {
  public:
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    const std::string& label() const;
    App& app() const;
    // The window that holds this web view.
    Window& window() const;
    // The address of the page the web view committed last, if it parsed.
    const std::optional<Url>& committed_url() const;

    // Hands `script` to the page and returns at once; the script's result is
    // not awaited. Scripts handed over before the first page commits are held
    // and run in order right after that commit's started notification. A page
    // that failed to load, and the framework's page that says so, receive no
    // script.
    std::expected<void, Error> eval(std::string script);
    // As above, but the script runs only if `guard` admits the committed page
    // when it runs: at once, or for a held script, after the first commit.
    std::expected<void, Error> eval(std::string script, ScriptGuard guard);

    void reload();

  private:
    friend struct detail::WebViewState;
    explicit WebView(detail::WebViewState& state) : state_(state) {}
    detail::WebViewState& state_;
};

class Window {
  public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const;
    std::vector<WebView*> webviews() const;
    // True when every web view the window holds carries the window's label.
    bool is_webview_window() const;
    // Asks the window to close, as the user's close button does.
    void close();

  private:
    friend struct detail::WindowState;
    explicit Window(detail::WindowState& state) : state_(state) {}
    detail::WindowState& state_;
};

class App {
  public:
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Records the calling thread as the main thread and runs the event loop
    // there. The ready step runs first. When the loop ends (the last window
    // closed, or a fatal ready-step error) the exit notification is delivered,
    // everything is released and the process exits with the loop's code.
    [[noreturn]] void run();

    WebView* get_webview(std::string_view label) const;
    Window* get_window(std::string_view label) const;
    // The context and the local origins never change after the build; they
    // may be read from any thread.
    const Context& context() const;
    // What a page's URL is compared with to decide whether it is the
    // application's own content: the framework's content origin, the
    // configured web content location, the registered custom schemes.
    const LocalOrigins& local_origins() const;
    EventBus& events();

    // Runs `task` on the main thread, after the events already queued;
    // callable from any thread.
    void post(std::function<void()> task);
    // Ends the event loop with `code` (main thread only).
    void exit(int code);
    // Installs `menu` as the application menu in place of the one installed.
    // Callable from any thread: from another thread the request is posted
    // to the event loop and the caller waits for its result, so it must not
    // be called from a thread that the main thread is waiting for. Fails
    // when the loop ends before the request runs.
    std::expected<void, Error> set_menu(Menu menu);

  private:
    friend struct detail::BuilderAccess;
    explicit App(std::unique_ptr<detail::AppState> state);
    std::unique_ptr<detail::AppState> state_;
};

class Builder {
  public:
    // The framework's defaults: no modules of the application, no hooks that
    // do anything, the default application menu enabled.
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    Builder& setup(SetupHook hook);
    Builder& on_page_load(PageLoadHook hook);
    Builder& menu(Menu menu);
    Builder& enable_default_menu(bool enabled);
    Builder& module(std::unique_ptr<Module> module);

    // Checks the configuration, opens the display, installs the menu,
    // registers the built-in modules and initialises every module. Reports an
    // error instead of a half-built application. The calling thread becomes
    // the application's main thread.
    std::expected<std::unique_ptr<App>, Error> build(Context context) &&;

  private:
    friend struct detail::BuilderAccess;
    struct Registrations;
    std::unique_ptr<Registrations> registrations_;
};

}  // namespace orrery
