// What one page may build with plugin:menu. Menus are shown by the toolkit on
// the main thread, which stalls on very large ones, and nested submenus are
// walked and copied level by level: the bounds keep every call short.
#pragma once

#include <cstddef>

namespace orrery::detail {

// Submenus nest at most this many levels (a menu holding plain items is one
// level); nobody can open more on a screen.
inline constexpr std::size_t max_menu_depth = 32;
// The most items one menu or submenu holds.
inline constexpr std::size_t max_menu_items = 1000;
// The most items an installed or popped-up menu shows in all, each appearance
// of an item held by several submenus counted. GTK builds every item's widgets
// when a menu is installed: 10,000 took 5.4 s in a sanitized build.
inline constexpr std::size_t max_shown_menu_items = 2000;
// The bounds of a pop-up menu's position, in logical pixels: the range of a
// window coordinate on X11.
inline constexpr double max_menu_position = 32767;

}  // namespace orrery::detail
