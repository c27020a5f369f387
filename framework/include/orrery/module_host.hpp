// The one door through which a module reaches what the application shows:
// its native windows and web views, the desktop, the image decoder, and the
// menus. The built-in modules use this and the other public headers only, so
// a module written elsewhere can do all that they do.
//
// Threads and lifetimes: as for the rest of the App (orrery/app.hpp), every
// call is made on the main thread. The host lives as long as its App. A
// NativeWindow or NativeWebView it hands out is valid until control returns
// to the event loop; code that runs later asks for it again by label.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/error.hpp"
#include "orrery/menu.hpp"
#include "orrery/native.hpp"

namespace orrery {

class App;
class Window;

namespace detail {
struct AppState;
}  // namespace detail

class ModuleHost {
  public:
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // The host of `app`.
    static ModuleHost& of(App& app);

    // --- Windows and web views -------------------------------------------------
    // Every window of the application, in the order they were created.
    std::vector<Window*> windows() const;
    // The native window of the window labelled `label`; null when there is
    // no such window or it has no native window (yet, or any more).
    NativeWindow* window(std::string_view label) const;
    // The native web view labelled `label`; null as for window().
    NativeWebView* webview(std::string_view label) const;

    // --- Desktop and images ----------------------------------------------------
    Desktop& desktop() const;
    ImageDecoder& images() const;

    // --- Menus -----------------------------------------------------------------
    // The running application's name as the platform shows it, if it
    // reports one (the standard About, Hide and Quit items use it).
    std::optional<std::string> application_name() const;
    // The application menu the framework builds when the application gives
    // none, for this application.
    Menu default_menu() const;
    // How many times an application menu was installed (App::set_menu and
    // at start-up): a module that installed one knows whether it still is.
    std::uint64_t app_menu_installs() const;
    // Shows `menu` in the window labelled `window` in place of the
    // application menu; null shows the application menu there again.
    std::expected<void, Error> set_window_menu(std::string_view window, const Menu* menu);
    // Shows `menu` as a pop-up menu in the window labelled `window`, at
    // `position` or, when absent, at the pointer.
    std::expected<void, Error> popup_menu(std::string_view window, const Menu& menu,
                                          std::optional<MenuPosition> position);
    // Designates a submenu of the installed bar as the menu that lists the
    // open windows, or as the help menu (macOS; elsewhere nothing changes).
    std::expected<void, Error> set_windows_menu(const MenuItem& submenu);
    std::expected<void, Error> set_help_menu(const MenuItem& submenu);
    // For modules that keep menus as graphs and show them as trees: `item`
    // with its identifier and state but without a submenu's items, and an
    // empty menu with identifier `id` (which may be one of the framework's
    // own). A copy and its original stand for one item, so only one of them
    // may be part of a shown menu.
    static MenuItem copy_without_items(const MenuItem& item);
    static Menu menu_with_id(std::string id);

  private:
    friend struct detail::AppState;
    explicit ModuleHost(detail::AppState& state) : state_(state) {}
    detail::AppState& state_;
};

}  // namespace orrery
