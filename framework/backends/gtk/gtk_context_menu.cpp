/*
 * Edits WebKit's context menu just before it opens. A first pass removes the actions that are
 * ruled out, a second removes leading and repeated separators, and a last check removes a trailing
 * one. The order matters, because removing items is what leaves separators stranded.
 */
#include "gtk/gtk_context_menu.hpp"

#include "gtk/gtk_callback.hpp"

namespace orrery::gtk {
namespace {

// Lists what to refuse, so any other action stays, including separators, which the later pass
// handles.
bool works_here(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return false;
        default: return true;
    }
}

bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    // Leave out what does nothing here, then the separators that would stand
    // at an end or next to each other; an empty menu is not shown at all.
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        // Walking from the end keeps the remaining indexes valid, since a removal shifts only the
        // items already visited.
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (!works_here(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    // Starting as true makes a separator at the top count as a repeated one. For example,
    // separator, Copy, separator, separator, Reload becomes Copy, separator, Reload.
    bool previous_separator = true;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        const bool separator = is_separator(item);
        if (separator && previous_separator) {
            // The index stays put, because the next item has just moved into this position.
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_separator = separator;
        ++i;
    }
    // No two separators are adjacent by now, so removing one from the end is enough.
    const guint count = webkit_context_menu_get_n_items(menu);
    if (count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (is_separator(last)) webkit_context_menu_remove(menu, last);
    }
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

void trim_context_menus(WebKitWebView* view, std::vector<SignalConnection>& connections) {
    // The fallback TRUE means that a handler that throws suppresses the menu instead of showing it
    // half trimmed.
    connections.emplace_back(view, "context-menu", G_CALLBACK((guard<on_context_menu, TRUE>)),
                             nullptr);
}

}  // namespace orrery::gtk
