// Key presses reach the page before the window's menu shortcuts.
//
// GTK runs a window's accelerators before the focused widget sees a key, so
// a page would never get the keys of the menu (Ctrl+Z, Ctrl+A, F10, …). Here
// the window hands each key press to the web view first. WebKit sends it to
// the page and, when the page leaves it unhandled (no preventDefault(), no
// editing command ran), gives the same event back to GTK; only then do the
// menu's accelerators, F10 and the window's own key bindings act on it.
//
// Quit and Close Window are the exception, as in browsers: a page must not
// keep the user from closing or quitting, so their shortcuts act at once and
// the page does not see them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <utility>
#include <vector>

#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {

// A shortcut: its key and modifiers, as given to an accelerator group.
using Shortcut = std::pair<guint, GdkModifierType>;

class PageFirstKeys {
  public:
    PageFirstKeys(GtkWindow* window, WebKitWebView* view);
    PageFirstKeys(const PageFirstKeys&) = delete;
    PageFirstKeys& operator=(const PageFirstKeys&) = delete;

    // The shortcuts that act before the page: the menu's Quit and Close
    // Window, replaced whenever the menu bar is.
    void reserve(std::vector<Shortcut> shortcuts) { reserved_ = std::move(shortcuts); }

  private:
    // What identifies a key event WebKit gives back: it returns a copy of
    // the very event it was given.
    struct Sent {
        guint32 time;
        guint16 keycode;
        guint keyval;
        guint state;
    };

    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);
    bool reserved(const GdkEventKey& event) const;
    // Whether `event` is one the page was given and left unhandled; forgets
    // it (and the ones sent before it, which the page has handled).
    bool take_returned(const GdkEventKey& event);

    GtkWindow* window_;
    WebKitWebView* view_;
    std::vector<Shortcut> reserved_;
    std::deque<Sent> sent_;  // sent to the page, oldest first; bounded
    SignalConnection connection_;
};

}  // namespace orrery::gtk
