// Copies of menus and items for the framework's own use: a menu that pages
// build is kept as a graph (an item may sit in several menus) and installed
// as a tree made of such copies.
#pragma once

#include <string>

#include "orrery/menu.hpp"

namespace orrery::detail {

struct MenuCopy {
    // `item` with the same identifier and state, without the items of a
    // submenu. The copy and the original carry one identifier: they stand
    // for the same item, so only one of them may be part of a shown menu.
    static MenuItem copy_without_items(const MenuItem& item);
    // An empty menu with identifier `id`, which may be one of the
    // framework's own.
    static Menu menu_with_id(std::string id);
};

}  // namespace orrery::detail
