// The application menu at run time: installation and what the backend
// reports when an item is chosen.
#include "orrery/app.hpp"
#include "runtime/boundary.hpp"
#include "runtime/state.hpp"

namespace orrery::detail {

std::expected<void, Error> AppState::install_app_menu(Menu bar) {
    if (auto installed = install_menu(bar, *backend); !installed) {
        return installed;
    }
    menu = std::move(bar);
    return {};
}

void AppState::on_menu_item_chosen(std::string_view id) {
    // The item has changed its checked state on screen; the installed model
    // follows, so that the next installation shows the same.
    if (menu) {
        if (MenuItem* item = menu->items().find(id); item && item->kind() == MenuItemKind::Check) {
            (void)item->set_checked(!*item->checked());
        }
    }
    const Event event{std::string(event_names::menu), "", nlohmann::json{{"id", std::string(id)}}};
    contain("a menu event listener", [&] { events.emit(event); });
}

void AppState::on_quit_requested() {
    if (exiting) return;
    exiting = true;
    backend->quit(0);
}

}  // namespace orrery::detail
