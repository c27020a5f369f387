/*
 * Answers questions about the desktop by asking GDK and GTK afresh on each call, keeping no state
 * of its own. Monitor rectangles and the pointer's position are multiplied by the scale factor to
 * give physical pixels. Without a default display the queries return an empty list, nothing or an
 * error, and the theme falls back to light when there are no settings to read.
 */
#include "gtk/gtk_desktop.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "gtk/gtk_ptr.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace orrery::gtk {
namespace {

// Widens to 64 bits before multiplying, so the product cannot overflow an int. At scale 2, a 1920
// by 1080 rectangle at x 1920 becomes 3840 by 2160 at x 3840.
detail::PhysicalRect physical(const GdkRectangle& rect, int scale) {
    return {{std::int64_t{rect.x} * scale, std::int64_t{rect.y} * scale},
            {std::int64_t{rect.width} * scale, std::int64_t{rect.height} * scale}};
}

// Compares the last five characters without regard to case, so "Adwaita-dark" and "Adwaita:Dark"
// match, while a bare "dark" is too short. The cast to unsigned char is required, as tolower is
// undefined for negative values.
bool ends_dark(std::string_view name) {
    if (name.size() < 5) return false;
    std::string tail(name.substr(name.size() - 5));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == "-dark" || tail == ":dark";
}

}  // namespace

detail::MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // On X11, GDK gives a monitor its RandR output's name as its model.
    const char* model = gdk_monitor_get_model(monitor);
    return {model != nullptr ? model : "", physical(geometry, scale), physical(workarea, scale),
            static_cast<double>(scale)};
}

std::vector<detail::MonitorInfo> monitors() {
    std::vector<detail::MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return list;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        // GDK may return null for an index, and such an entry is skipped, so the list can be
        // shorter than count.
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
            list.push_back(monitor_info(monitor));
        }
    }
    return list;
}

std::optional<detail::MonitorInfo> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // A display need not have a primary monitor; the caller gets nothing rather than some other
    // monitor.
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    // Being built with Wayland support does not mean running on it, so the display's actual type
    // is tested.
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
#else
    return false;
#endif
}

std::expected<detail::PhysicalPoint, Error> cursor_position() {
    const std::unexpected<Error> unknown(Error{"the pointer's position is not known"});
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return unknown;
    // GDK would give the pointer's place in whichever surface it is over.
    if (on_wayland()) return std::unexpected(Error{wayland_hides_pointer});
    GdkSeat* seat = gdk_display_get_default_seat(display);
    // Only a seat that has a pointer is asked for it: GDK complains otherwise.
    if (seat == nullptr || (gdk_seat_get_capabilities(seat) & GDK_SEAT_CAPABILITY_POINTER) == 0) {
        return unknown;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    if (pointer == nullptr) return unknown;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The pointer's position is in application pixels of the root window, so that window's scale
    // applies: (500, 300) at scale 2 becomes (1000, 600). Without a root window the scale is taken
    // as 1.
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    const int scale = root != nullptr ? gdk_window_get_scale_factor(root) : 1;
    return detail::PhysicalPoint{std::int64_t{x} * scale, std::int64_t{y} * scale};
}

detail::Theme theme() {
    // GTK_THEME ("Adwaita:dark") overrides the settings' theme when set.
    if (const char* forced = g_getenv("GTK_THEME"); forced != nullptr && *forced != '\0') {
        // A set variable decides alone: "Adwaita" gives light even if the settings prefer dark.
        return ends_dark(forced) ? detail::Theme::Dark : detail::Theme::Light;
    }
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return detail::Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // g_object_get returns a copy of the string, which this owner frees; name stays usable until
    // the function returns.
    const GCharPtr owned(name);
    // Either sign is enough: the dark preference, or a theme whose own name ends in dark.
    const bool dark = prefer_dark || (name != nullptr && ends_dark(name));
    return dark ? detail::Theme::Dark : detail::Theme::Light;
}

}  // namespace orrery::gtk
