// Installing a menu bar as the application's menu, over the few platform
// operations it needs.
#pragma once

#include <expected>

#include "orrery/error.hpp"
#include "orrery/menu.hpp"

namespace orrery::detail {

// What a platform does to install a menu bar; called on the main thread. An
// implementation reads what it needs during the call and keeps no reference
// into the menu afterwards.
class MenuInstaller {
  public:
    virtual ~MenuInstaller() = default;
    // Makes `menu` the application's menu bar.
    virtual std::expected<void, Error> set_main_menu(const Menu& menu) = 0;
    // Designates a submenu of the installed bar (an item of kind Submenu) as
    // the menu where the platform lists the open windows.
    virtual std::expected<void, Error> set_windows_menu(const MenuItem& submenu) = 0;
    // Designates a submenu of the installed bar as the help menu.
    virtual std::expected<void, Error> set_help_menu(const MenuItem& submenu) = 0;
};

// Installs `menu` as the application's menu bar, then designates its direct
// items with the reserved identifiers menu_ids::window_submenu and
// menu_ids::help_submenu as the windows and help menus. A designation whose
// identifier is missing, or names an item that is not a submenu, is skipped.
// The first error of the platform ends installation and is returned.
std::expected<void, Error> install_menu(const Menu& menu, MenuInstaller& installer);

}  // namespace orrery::detail
