// The module host over the runtime's records and the backend's roles.
#include "orrery/module_host.hpp"

#include "menu/copy.hpp"
#include "menu/default_menu.hpp"
#include "orrery/app.hpp"
#include "runtime/state.hpp"

namespace orrery {

namespace {

// Null stands for two cases here: no window has this label, or the window's record holds no
// backend object. The menu calls below report both with no_window.
detail::BackendWindow* native_of(const detail::AppState& state, std::string_view label) {
    const detail::WindowState* window = state.find_window(label);
    return window == nullptr ? nullptr : window->backend.get();
}

Error no_window(std::string_view label) {
    return Error{"no window labelled \"" + std::string(label) + "\""};
}

}  // namespace

// Hands out the host kept in the application's state rather than making one, so repeated calls for
// one application reach the same host.
ModuleHost& ModuleHost::of(App& app) { return detail::BuilderAccess::state(app).host; }

// The list is a snapshot, but its pointers lead into the window records themselves. A pointer is
// good only as long as its window's record, so look the window up again rather than keep it.
std::vector<Window*> ModuleHost::windows() const {
    detail::expect_main_thread(state_, "ModuleHost::windows");
    std::vector<Window*> all;
    all.reserve(state_.windows.size());
    for (const auto& window : state_.windows) all.push_back(&window->handle);
    return all;
}

// An unknown label gives null, not an error, so the caller must test the result. The same holds
// for webview().
NativeWindow* ModuleHost::window(std::string_view label) const {
    detail::expect_main_thread(state_, "ModuleHost::window");
    return native_of(state_, label);
}

NativeWebView* ModuleHost::webview(std::string_view label) const {
    detail::expect_main_thread(state_, "ModuleHost::webview");
    const detail::WebViewState* webview = state_.find_webview(label);
    return webview == nullptr ? nullptr : webview->backend;
}

Desktop& ModuleHost::desktop() const { return state_.backend->desktop(); }

ImageDecoder& ModuleHost::images() const { return state_.backend->images(); }

std::optional<std::string> ModuleHost::application_name() const {
    return state_.backend->application_name();
}

// The menu is only built and returned. This path does not go through AppState::install_app_menu,
// so app_menu_installs() stays as it was.
Menu ModuleHost::default_menu() const {
    return detail::default_menu(state_.context.package_info, state_.context.config.bundle,
                                state_.backend->application_name());
}

// AppState::install_app_menu adds one only after the backend has accepted the menu. Two equal
// readings therefore mean that no installation succeeded in between; a failed one leaves the count
// alone.
std::uint64_t ModuleHost::app_menu_installs() const { return state_.menu_installs; }

// The label is resolved first, so an unknown window is answered before the backend's menus are
// touched. The menu pointer, null included, is handed on unchanged.
std::expected<void, Error> ModuleHost::set_window_menu(std::string_view window, const Menu* menu) {
    detail::expect_main_thread(state_, "ModuleHost::set_window_menu");
    detail::BackendWindow* native = native_of(state_, window);
    if (native == nullptr) return std::unexpected(no_window(window));
    return state_.backend->menus().set_window_menu(*native, menu);
}

std::expected<void, Error> ModuleHost::popup_menu(std::string_view window, const Menu& menu,
                                                  std::optional<MenuPosition> position) {
    detail::expect_main_thread(state_, "ModuleHost::popup_menu");
    detail::BackendWindow* native = native_of(state_, window);
    if (native == nullptr) return std::unexpected(no_window(window));
    return state_.backend->menus().popup_menu(*native, menu, position);
}

// No window label is involved, so an error from here is the backend's own.
std::expected<void, Error> ModuleHost::set_windows_menu(const MenuItem& submenu) {
    detail::expect_main_thread(state_, "ModuleHost::set_windows_menu");
    return state_.backend->menus().set_windows_menu(submenu);
}

std::expected<void, Error> ModuleHost::set_help_menu(const MenuItem& submenu) {
    detail::expect_main_thread(state_, "ModuleHost::set_help_menu");
    return state_.backend->menus().set_help_menu(submenu);
}

MenuItem ModuleHost::copy_without_items(const MenuItem& item) {
    return detail::MenuCopy::copy_without_items(item);
}

Menu ModuleHost::menu_with_id(std::string id) {
    return detail::MenuCopy::menu_with_id(std::move(id));
}

}  // namespace orrery
