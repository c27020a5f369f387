/*
 * Sets the whole bar first and designates its windows and help menus afterwards, because the
 * installer takes submenus of a bar that is already installed.
 */
#include "menu/install.hpp"

namespace orrery::detail {

std::expected<void, Error> install_menu(const Menu& menu, MenuInstaller& installer) {
    if (auto installed = installer.set_main_menu(menu); !installed) {
        return installed;
    }
    const MenuItem* window = menu.items().child(menu_ids::window_submenu);
    if (window != nullptr && window->is_submenu()) {
        // An error here returns with the bar already set; nothing is rolled back.
        if (auto designated = installer.set_windows_menu(*window); !designated) {
            return designated;
        }
    }
    const MenuItem* help = menu.items().child(menu_ids::help_submenu);
    if (help != nullptr && help->is_submenu()) {
        if (auto designated = installer.set_help_menu(*help); !designated) {
            return designated;
        }
    }
    return {};
}

}  // namespace orrery::detail
