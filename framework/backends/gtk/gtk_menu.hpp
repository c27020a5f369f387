// Menus on GTK: the application menu as a GtkMenuBar at the top of each
// window, pop-up menus, and what each standard item does on Linux.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "gtk/gtk_keys.hpp"
#include "orrery/menu.hpp"

namespace orrery::gtk {

class GtkBackend;
class GtkWindowImpl;

// What the backend keeps of one item of an installed menu: a copy of what it
// shows, read from the model when the menu is installed.
struct MenuEntry {
    std::string id;
    MenuItemKind kind = MenuItemKind::Plain;
    std::optional<StandardItem> standard;
    std::string label;  // as shown: mnemonic markers stripped
    bool enabled = true;
    bool checked = false;
    std::optional<KeyEquivalent> key;
    std::optional<Image> icon;
    std::optional<AboutInfo> about;
    std::vector<MenuEntry> children;  // a submenu's items
};

// The entries of `menu`, leaving out the standard items that have no meaning
// on Linux (Services, Hide Others) and the separators that would then stand
// at an end of a menu or next to another separator.
std::vector<MenuEntry> menu_entries(const Menu& menu);

// A GtkMenuBar showing `entries` in `window`, its accelerators added to
// `accelerators`. The items act on `window`. A floating reference.
GtkWidget* build_menu_bar(const std::vector<MenuEntry>& entries, GtkBackend& backend,
                          GtkWindowImpl& window, GtkAccelGroup* accelerators);

// The shortcuts of the Quit and Close Window items among `entries`, at any
// depth: they act before the page sees them.
std::vector<Shortcut> reserved_shortcuts(const std::vector<MenuEntry>& entries);

// A GtkMenu showing `entries` as a pop-up menu of `window`. A floating
// reference.
GtkWidget* build_popup_menu(const std::vector<MenuEntry>& entries, GtkBackend& backend,
                            GtkWindowImpl& window);

}  // namespace orrery::gtk
