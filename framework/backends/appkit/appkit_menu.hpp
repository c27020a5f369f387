// The menu layer on AppKit: turns a menu bar of the portable model into
// NSMenu and NSMenuItem objects and installs it for the whole application.
// This header names no Objective-C type, so C++ sources include it as they
// are; the implementation is appkit_menu.mm.
//
// Everything here runs on the main thread, after the shared NSApplication
// exists; a call from another thread is refused with an error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "menu/install.hpp"
#include "orrery/error.hpp"
#include "orrery/menu.hpp"

namespace orrery::detail {

// The name that the system reports for the running application (the
// localizedName of NSRunningApplication's current application), for the
// titles of About, Hide and Quit; absent when it reports none.
std::optional<std::string> appkit_application_name();

// Called on the main thread with the identifier of an item of the
// application's own (plain, check or icon item) when the user chooses it.
// Standard items never call it: AppKit sends their actions through the
// responder chain, and About opens the About panel itself. An exception
// thrown by the handler is caught and dropped at the AppKit boundary.
using MenuItemChosen = std::function<void(const std::string& id)>;

// Installs menu bars with AppKit. Each item is made as follows:
//   - a submenu: an item with the shown title, no action and no key
//     equivalent, holding an NSMenu with the same title and automatic
//     enabling off;
//   - a standard item: its title, its action (sent to the first responder)
//     and key equivalent with exactly the model's modifier mask; Separator
//     is AppKit's separator item; About is its own target and opens the
//     standard About panel with the fields of its AboutInfo that are present;
//     Services holds a new, empty menu that becomes the services menu;
//   - a plain, check or icon item: its own target, calling `chosen`.
// Every item and menu keeps exactly the enabled state of the model. The
// objects made keep no reference into the model.
class AppKitMenuInstaller final : public MenuInstaller {
  public:
    explicit AppKitMenuInstaller(MenuItemChosen chosen = {});
    ~AppKitMenuInstaller() override;
    AppKitMenuInstaller(const AppKitMenuInstaller&) = delete;
    AppKitMenuInstaller& operator=(const AppKitMenuInstaller&) = delete;

    // setMainMenu: with a new NSMenu made from `menu`.
    std::expected<void, Error> set_main_menu(const Menu& menu) override;
    // setWindowsMenu: / the help-menu designation with the NSMenu made for
    // `submenu`, a direct item of the bar last given to set_main_menu.
    std::expected<void, Error> set_windows_menu(const MenuItem& submenu) override;
    std::expected<void, Error> set_help_menu(const MenuItem& submenu) override;

  private:
    struct Native;
    MenuItemChosen chosen_;
    std::unique_ptr<Native> native_;
};

}  // namespace orrery::detail
