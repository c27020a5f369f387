#include "runtime/default_menu.hpp"

namespace orrery::detail {

Menu default_menu(const Context& /*context*/) {
    // The standard submenus (application, File, Edit, View, Window, Help) are
    // added with the menu layer; until then the default menu bar is empty.
    return Menu{};
}

}  // namespace orrery::detail
