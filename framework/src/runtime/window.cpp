/*
 * Passes a window's native events to the application record and answers the public handle's
 * questions from the window's state, which holds at most one web view.
 */
#include "orrery/app.hpp"
#include "runtime/boundary.hpp"
#include "runtime/state.hpp"

namespace orrery {
namespace detail {

WindowState::WindowState(AppState& app_state, std::string window_label)
    : app(app_state), label(std::move(window_label)) {}

// Nothing in the framework keeps a window open.
bool WindowState::on_close_requested() noexcept { return true; }

void WindowState::on_destroyed() noexcept {
    contain("the end of a window", [&] { app.window_destroyed(*this); });
}

}  // namespace detail

const std::string& Window::label() const { return state_.label; }

std::vector<WebView*> Window::webviews() const {
    detail::expect_main_thread(state_.app, "Window::webviews");
    if (!state_.webview) return {};
    // The pointer is borrowed from the web view's record and must not outlive it.
    return {&state_.webview->handle};
}

// True as well for a window without a web view, since the loop then finds no label that differs.
bool Window::is_webview_window() const {
    for (const WebView* webview : webviews()) {
        if (webview->label() != state_.label) return false;
    }
    return true;
}

void Window::close() {
    detail::expect_main_thread(state_.app, "Window::close");
    if (state_.backend) state_.backend->close();
}

}  // namespace orrery
