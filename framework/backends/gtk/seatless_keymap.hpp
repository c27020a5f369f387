// GDK 3 looks up the default seat's keyboard whenever it needs the keymap,
// without checking that there is a seat: on a Wayland compositor without one
// (Weston's headless backend) each lookup prints a critical, after which GDK
// carries on with a keymap of its own. Nothing is wrong, so nothing should be
// printed. The UI process installs this before the toolkit starts; every
// other message of GDK goes to GLib's default handler as before. (WebKit's
// web process starts GTK before it loads any extension, so its first lookup
// is out of reach.)
#pragma once

#include <glib.h>

#include <string_view>

namespace orrery::gtk {

inline void log_unless_seatless_keymap_lookup(const gchar* domain, GLogLevelFlags level,
                                              const gchar* message, gpointer) {
    constexpr std::string_view lookup =
        "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed";
    if (message != nullptr && std::string_view(message) == lookup) return;
    g_log_default_handler(domain, level, message, nullptr);
}

inline void quiet_seatless_keymap_lookups() {
    g_log_set_handler("Gdk", G_LOG_LEVEL_CRITICAL, log_unless_seatless_keymap_lookup, nullptr);
}

}  // namespace orrery::gtk
