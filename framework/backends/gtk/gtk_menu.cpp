/*
 * Copies a menu model into MenuEntry values, builds GTK widgets from the copies and carries out an
 * item once it is chosen. Builder walks the copies and gives each item that can be chosen its own
 * Chosen record. A click or an accelerator runs on_activate and then act, which tells the
 * backend's menu events or works directly on windows and the web view. The records point at the
 * backend and the window without owning them, so both must outlive the widgets. Installed and
 * reserved shortcuts both come from accelerator_of, so the two agree.
 */
#include "gtk/gtk_menu.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_image.hpp"
#include "gtk/gtk_ptr.hpp"
#include "gtk/gtk_window.hpp"

namespace orrery::gtk {
namespace {

// Standard items that have no meaning on Linux: no system fills a Services
// menu, and no application may hide the windows of others.
bool shown_on_linux(const MenuItem& item) {
    // Items of the application's own have no standard kind and pass.
    const auto kind = item.standard_item();
    return !kind || (*kind != StandardItem::Services && *kind != StandardItem::HideOthers);
}

bool is_separator(const MenuEntry& entry) { return entry.standard == StandardItem::Separator; }

// Declared ahead because entry_of and entries_of call each other, one round per submenu level.
MenuEntry entry_of(const MenuItem& item);

// Hidden items are skipped before separators are judged, so the separators around them merge:
// About, Separator, Services, Separator, Quit becomes About, Separator, Quit.
std::vector<MenuEntry> entries_of(const MenuItems& items) {
    std::vector<MenuEntry> entries;
    for (const MenuItem& item : items) {
        if (!shown_on_linux(item)) continue;
        MenuEntry entry = entry_of(item);
        // No separator first, last or next to another one.
        if (is_separator(entry) && (entries.empty() || is_separator(entries.back()))) continue;
        entries.push_back(std::move(entry));
    }
    // One removal is enough, since the loop never leaves two separators side by side.
    if (!entries.empty() && is_separator(entries.back())) entries.pop_back();
    return entries;
}

MenuEntry entry_of(const MenuItem& item) {
    MenuEntry entry;
    entry.id = item.id();
    entry.kind = item.kind();
    entry.standard = item.standard_item();
    entry.label = item.shown_text();
    entry.enabled = item.enabled();
    // The kind is tested first because checked() is dereferenced: only a Check item is relied on
    // to hold a value.
    entry.checked = item.kind() == MenuItemKind::Check && *item.checked();
    entry.key = item.key_equivalent();
    entry.icon = item.icon();
    entry.about = item.about_info();
    // An item without a submenu gives null and keeps no children. A submenu that is empty ends up
    // the same, so Builder goes by the kind, not by the children.
    if (const MenuItems* children = item.items()) entry.children = entries_of(*children);
    return entry;
}

// --- Accelerators -----------------------------------------------------------------

guint keyval_of(const Key& key) {
    // A key is either a character or a NamedKey; the std::get below throws if it is neither.
    if (const auto* c = std::get_if<char32_t>(&key)) return gdk_unicode_to_keyval(*c);
    const NamedKey named = std::get<NamedKey>(key);
    switch (named) {
        case NamedKey::Space: return GDK_KEY_space;
        case NamedKey::Tab: return GDK_KEY_Tab;
        case NamedKey::Enter: return GDK_KEY_Return;
        case NamedKey::Escape: return GDK_KEY_Escape;
        case NamedKey::Backspace: return GDK_KEY_BackSpace;
        case NamedKey::Delete: return GDK_KEY_Delete;
        case NamedKey::Insert: return GDK_KEY_Insert;
        case NamedKey::Home: return GDK_KEY_Home;
        case NamedKey::End: return GDK_KEY_End;
        case NamedKey::PageUp: return GDK_KEY_Page_Up;
        case NamedKey::PageDown: return GDK_KEY_Page_Down;
        case NamedKey::Up: return GDK_KEY_Up;
        case NamedKey::Down: return GDK_KEY_Down;
        case NamedKey::Left: return GDK_KEY_Left;
        case NamedKey::Right: return GDK_KEY_Right;
        // Only function keys may get this far: F5 lies 4 after F1, giving GDK_KEY_F1 + 4. Any
        // other named key needs a case above, or it would be turned into an unrelated keyval by
        // the same sum.
        default: break;
    }
    // F1 to F24 follow one another in both enumerations.
    return GDK_KEY_F1 + (static_cast<guint>(named) - static_cast<guint>(NamedKey::F1));
}

// The key and modifiers an entry is chosen with on Linux: Command becomes
// Ctrl, Option becomes Alt. Toggle Full Screen (Control+Command+F, which has
// no two-modifier counterpart here) takes F11, as other Linux programs do.
std::optional<std::pair<guint, GdkModifierType>> accelerator_of(const MenuEntry& entry) {
    // Tested before the entry's own key, so F11 applies whatever key the model gives, or if it
    // gives none.
    if (entry.standard == StandardItem::ToggleFullScreen) {
        return std::pair{guint{GDK_KEY_F11}, GdkModifierType{}};
    }
    if (!entry.key) return std::nullopt;
    int mask = 0;
    if (entry.key->modifiers & modifiers::shift) mask |= GDK_SHIFT_MASK;
    // Control and Command share one bit. Shift+Command+Z becomes Shift+Ctrl+Z, and two items that
    // differ only in Control against Command end up with the same accelerator.
    if (entry.key->modifiers & (modifiers::control | modifiers::command)) mask |= GDK_CONTROL_MASK;
    if (entry.key->modifiers & modifiers::option) mask |= GDK_MOD1_MASK;
    const guint keyval = keyval_of(entry.key->key);
    // A key without a usable keyval leaves the item with no accelerator; it can still be chosen by
    // pointer.
    if (keyval == 0 || keyval == GDK_KEY_VoidSymbol) return std::nullopt;
    return std::pair{keyval, static_cast<GdkModifierType>(mask)};
}

// --- What an item does ----------------------------------------------------------------

// The data of one item's "activate" handler, freed with the handler.
struct Chosen {
    GtkBackend* backend;
    GtkWindowImpl* window;
    std::string id;
    MenuItemKind kind;
    std::optional<StandardItem> standard;
    std::optional<AboutInfo> about;
};

// Has the signature of a GClosureNotify, so GLib can call it when the handler's closure is
// finalized.
void free_chosen(gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }

void run_editing_command(GtkWindowImpl& window, const char* command) {
    webkit_web_view_execute_editing_command(window.gtk_webview().view(), command);
}

// An item without a standard kind is only reported by its id, and the choice is dropped while no
// menu events are set. Standard items are carried out here, except Quit, which is also left to the
// events.
void act(const Chosen& chosen) {
    GtkWindowImpl& window = *chosen.window;
    GtkWindow* gtk_window = window.gtk_window();
    if (!chosen.standard) {
        if (detail::MenuEvents* events = chosen.backend->menu_events()) {
            events->on_menu_item_chosen(chosen.id);
        }
        return;
    }
    switch (*chosen.standard) {
        case StandardItem::About: chosen.backend->show_about(window, chosen.about); break;
        case StandardItem::Quit:
            if (detail::MenuEvents* events = chosen.backend->menu_events()) {
                events->on_quit_requested();
            }
            break;
        // Linux has no hidden applications: Hide minimizes every window of
        // the application and Show All brings them back.
        case StandardItem::Hide:
            chosen.backend->for_each_window(
                [](GtkWindowImpl& w) { gtk_window_iconify(w.gtk_window()); });
            break;
        case StandardItem::ShowAll:
            chosen.backend->for_each_window(
                [](GtkWindowImpl& w) { gtk_window_deiconify(w.gtk_window()); });
            break;
        case StandardItem::BringAllToFront:
            chosen.backend->for_each_window(
                [](GtkWindowImpl& w) { gtk_window_present(w.gtk_window()); });
            break;
        // Closing goes the way of the window's close button, so whatever
        // decides about a close request decides here too.
        case StandardItem::CloseWindow: window.close(); break;
        case StandardItem::Minimize: gtk_window_iconify(gtk_window); break;
        case StandardItem::Zoom:
            if (gtk_window_is_maximized(gtk_window)) {
                gtk_window_unmaximize(gtk_window);
            } else {
                gtk_window_maximize(gtk_window);
            }
            break;
        case StandardItem::ToggleFullScreen: {
            // The GdkWindow is null until the window is realized, which counts as not full screen.
            // Its state is asked each time, so full screen entered by way of the window manager is
            // left correctly too.
            GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(gtk_window));
            const bool full =
                native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN);
            if (full) {
                gtk_window_unfullscreen(gtk_window);
            } else {
                gtk_window_fullscreen(gtk_window);
            }
            break;
        }
        case StandardItem::Undo: run_editing_command(window, WEBKIT_EDITING_COMMAND_UNDO); break;
        case StandardItem::Redo: run_editing_command(window, WEBKIT_EDITING_COMMAND_REDO); break;
        case StandardItem::Cut: run_editing_command(window, WEBKIT_EDITING_COMMAND_CUT); break;
        case StandardItem::Copy: run_editing_command(window, WEBKIT_EDITING_COMMAND_COPY); break;
        case StandardItem::Paste: run_editing_command(window, WEBKIT_EDITING_COMMAND_PASTE); break;
        case StandardItem::SelectAll:
            run_editing_command(window, WEBKIT_EDITING_COMMAND_SELECT_ALL);
            break;
        // Nothing to do: the first two are filtered out by shown_on_linux, and separators get no
        // handler.
        case StandardItem::Services:
        case StandardItem::HideOthers:
        case StandardItem::Separator: break;
    }
}

void on_activate(GtkMenuItem*, gpointer data) { act(*static_cast<Chosen*>(data)); }

// --- Building widgets ------------------------------------------------------------------

GtkWidget* icon_image(const Image& icon) {
    // The menu icon width serves for both sides, so an icon that is not square is stretched to
    // fit. GtkImage takes its own reference to the scaled pixbuf, so both local owners may let go
    // on return.
    const auto pixbuf = pixbuf_from_image(icon);
    int size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    const auto scaled =
        adopt(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
    return gtk_image_new_from_pixbuf(scaled.get());
}

// Builds widgets recursively: fill calls item for each entry, and item calls menu for a submenu,
// which fills the new level.
struct Builder {
    GtkBackend& backend;
    GtkWindowImpl& window;
    GtkAccelGroup* accelerators;  // null for pop-up menus

    GtkWidget* item(const MenuEntry& entry) {
        if (is_separator(entry)) return gtk_separator_menu_item_new();
        GtkWidget* widget = nullptr;
        if (entry.kind == MenuItemKind::Check) {
            widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
            // Setting a check mark emits "activate" in GTK 3. The handler is connected further
            // down for that reason; connected earlier, building a checked item would act as if the
            // user had chosen it.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        } else if (entry.kind == MenuItemKind::Icon && entry.icon && !entry.icon->empty()) {
            // An image beside the title, as GTK 3 draws icon items.
            widget = gtk_menu_item_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GtkWidget* label = gtk_accel_label_new(entry.label.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            // Lets the label show the accelerator of the item; a menu item made with a label does
            // this by itself.
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
            gtk_box_pack_start(GTK_BOX(box), icon_image(*entry.icon), FALSE, FALSE, 0);
            gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(widget), box);
        } else {
            // Also taken by an Icon item whose image is absent or empty, so icon_image is not
            // given an empty one.
            widget = gtk_menu_item_new_with_label(entry.label.c_str());
        }
        gtk_widget_set_sensitive(widget, entry.enabled);
        // Returns before the accelerator and the handler are added, as opening a submenu is not a
        // choice.
        if (entry.kind == MenuItemKind::Submenu) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu(entry.children));
            return widget;
        }
        if (accelerators != nullptr) {
            if (auto accelerator = accelerator_of(entry)) {
                gtk_widget_add_accelerator(widget, "activate", accelerators, accelerator->first,
                                           accelerator->second, GTK_ACCEL_VISIBLE);
            }
        }
        // The handler dies with the item, and its data with the handler.
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(guard<on_activate>),
            new Chosen{&backend, &window, entry.id, entry.kind, entry.standard, entry.about},
            guard<free_chosen>, GConnectFlags{});
        return widget;
    }

    // The submenu shares the accelerator group of the whole bar, so its shortcuts work while it is
    // closed.
    GtkWidget* menu(const std::vector<MenuEntry>& entries) {
        GtkWidget* menu = gtk_menu_new();
        if (accelerators != nullptr) gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
        fill(GTK_MENU_SHELL(menu), entries);
        return menu;
    }

    // Appending sinks the floating reference of each new item, so the shell owns it.
    void fill(GtkMenuShell* shell, const std::vector<MenuEntry>& entries) {
        for (const MenuEntry& entry : entries) gtk_menu_shell_append(shell, item(entry));
    }
};

}  // namespace

std::vector<MenuEntry> menu_entries(const Menu& menu) { return entries_of(menu.items()); }

GtkWidget* build_menu_bar(const std::vector<MenuEntry>& entries, GtkBackend& backend,
                          GtkWindowImpl& window, GtkAccelGroup* accelerators) {
    GtkWidget* bar = gtk_menu_bar_new();
    // The Builder can be a temporary: handlers keep pointers to the backend and window, not to it,
    // and copies of the entry's data, so `entries` need not outlive the bar.
    Builder{backend, window, accelerators}.fill(GTK_MENU_SHELL(bar), entries);
    return bar;
}

std::vector<Shortcut> reserved_shortcuts(const std::vector<MenuEntry>& entries) {
    std::vector<Shortcut> shortcuts;
    // Submenus nest to a bounded depth; a list of pending levels keeps this
    // off the stack all the same.
    std::vector<const std::vector<MenuEntry>*> pending{&entries};
    while (!pending.empty()) {
        // Refers to the vector inside `entries`, not to a slot of `pending`, so it stays valid
        // through the pop and later pushes.
        const std::vector<MenuEntry>& level = *pending.back();
        pending.pop_back();
        for (const MenuEntry& entry : level) {
            // Done before the test below, whose `continue` would otherwise skip submenus. The
            // level pushed last is read first, so the result does not follow menu order.
            if (!entry.children.empty()) pending.push_back(&entry.children);
            if (entry.standard != StandardItem::Quit &&
                entry.standard != StandardItem::CloseWindow) {
                continue;
            }
            if (auto shortcut = accelerator_of(entry)) shortcuts.push_back(*shortcut);
        }
    }
    return shortcuts;
}

GtkWidget* build_popup_menu(const std::vector<MenuEntry>& entries, GtkBackend& backend,
                            GtkWindowImpl& window) {
    // With no accelerator group, the items neither show shortcuts nor answer to them.
    return Builder{backend, window, nullptr}.menu(entries);
}

}  // namespace orrery::gtk
