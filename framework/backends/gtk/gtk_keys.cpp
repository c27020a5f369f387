#include "gtk/gtk_keys.hpp"

#include <algorithm>

#include "gtk/gtk_callback.hpp"

namespace orrery::gtk {
namespace {

// Key presses the page has not answered yet. WebKit answers in order, so an
// entry older than one given back was handled; the bound only matters for a
// page that handles every key, whose entries are never given back.
constexpr std::size_t max_sent = 64;

}  // namespace

PageFirstKeys::PageFirstKeys(GtkWindow* window, WebKitWebView* view)
    : window_(window),
      view_(view),
      connection_(window, "key-press-event", G_CALLBACK(guard<on_key_press>), this) {}

bool PageFirstKeys::reserved(const GdkEventKey& event) const {
    const guint mask = gtk_accelerator_get_default_mod_mask();
    const guint keyval = gdk_keyval_to_lower(event.keyval);
    return std::ranges::any_of(reserved_, [&](const Shortcut& shortcut) {
        return gdk_keyval_to_lower(shortcut.first) == keyval &&
               (event.state & mask) == (shortcut.second & mask);
    });
}

bool PageFirstKeys::take_returned(const GdkEventKey& event) {
    const auto found = std::ranges::find_if(sent_, [&](const Sent& sent) {
        return sent.time == event.time && sent.keycode == event.hardware_keycode &&
               sent.keyval == event.keyval && sent.state == event.state;
    });
    if (found == sent_.end()) return false;
    sent_.erase(sent_.begin(), found + 1);
    return true;
}

// Connected to the window's "key-press-event", so it runs before GTK's own
// handling of the key (accelerators, mnemonics, F10, then the focus widget).
gboolean PageFirstKeys::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto& keys = *static_cast<PageFirstKeys*>(self);
    auto* view = GTK_WIDGET(keys.view_);
    // Only while the page has the keyboard: an open menu (F10 put the menu
    // bar in keyboard mode) grabs the keys, and another focused widget (the
    // load failure view's button) takes them as GTK always did.
    if (gtk_window_get_focus(keys.window_) != view || gtk_grab_get_current() != nullptr) {
        return FALSE;
    }
    auto* as_event = reinterpret_cast<GdkEvent*>(event);
    if (keys.take_returned(*event)) {
        // The page left the key unhandled: the menu's shortcuts and F10 act
        // on it now. The web view and the window may go with what the
        // shortcut does, so nothing of `keys` is used after it.
        const auto held = adopt(GTK_WIDGET(g_object_ref(view)));
        if (!gtk_window_activate_key(keys.window_, event)) {
            // GTK's own handling: the shortcuts again (none matches), then
            // the web view, which passes it on without sending it to the
            // page again, then the window's key bindings.
            return FALSE;
        }
        // WebKit waits to see the event it gave back pass through the web
        // view once; it goes no further there.
        gtk_widget_event(held.get(), as_event);
        return TRUE;
    }
    if (keys.reserved(*event)) return FALSE;
    keys.sent_.push_back({event->time, event->hardware_keycode, event->keyval, event->state});
    if (keys.sent_.size() > max_sent) keys.sent_.pop_front();
    if (gtk_widget_event(view, as_event)) return TRUE;
    // The web view did not take it (nothing was sent to the page).
    keys.sent_.pop_back();
    return FALSE;
}

}  // namespace orrery::gtk
