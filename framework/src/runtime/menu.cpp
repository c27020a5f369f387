// The application menu at run time: installation and what the backend
// reports when an item is chosen.
#include <future>
#include <memory>

#include "orrery/app.hpp"
#include "runtime/boundary.hpp"
#include "runtime/state.hpp"

namespace orrery::detail {

std::expected<void, Error> AppState::install_app_menu(Menu bar) {
    if (auto installed = install_menu(bar, backend->menus()); !installed) {
        return installed;
    }
    menu = std::move(bar);
    ++menu_installs;
    return {};
}

void AppState::on_menu_item_chosen(std::string_view id) noexcept {
    contain("a chosen menu item", [&] {
        // The item has changed its checked state on screen; the installed model
        // follows, so that the next installation shows the same.
        if (menu) {
            if (MenuItem* item = menu->items().find(id);
                item && item->kind() == MenuItemKind::Check) {
                (void)item->set_checked(!*item->checked());
            }
        }
        const Event event{std::string(event_names::menu), "",
                          nlohmann::json{{"id", std::string(id)}}};
        contain("a menu event listener", [&] { events.emit(event); });
    });
}

void AppState::on_quit_requested() noexcept {
    contain("a quit request", [&] {
        if (exiting) return;
        exiting = true;
        backend->quit(0);
    });
}

}  // namespace orrery::detail

namespace orrery {

std::expected<void, Error> App::set_menu(Menu menu) {
    detail::AppState& state = *state_;
    if (state.on_main_thread()) return state.install_app_menu(std::move(menu));
    // The task owns the promise: a task dropped unrun (the loop has ended)
    // breaks it, and the caller stops waiting.
    using Result = std::expected<void, Error>;
    auto done = std::make_shared<std::promise<Result>>();
    std::future<Result> result = done->get_future();
    state.post([&state, done = std::move(done), menu = std::make_shared<Menu>(std::move(menu))] {
        done->set_value(state.install_app_menu(std::move(*menu)));
    });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return std::unexpected(Error{"the event loop ended before the menu was installed"});
    }
}

}  // namespace orrery
