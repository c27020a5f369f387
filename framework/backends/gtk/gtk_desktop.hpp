// The desktop as GDK reports it: monitors, the pointer, the user's theme.
// Sizes and positions come out in physical pixels (GDK's application pixels
// times the scale factor).
#pragma once

#include <gtk/gtk.h>

#include "runtime/backend.hpp"

namespace orrery::gtk {

detail::MonitorInfo monitor_info(GdkMonitor* monitor);
std::vector<detail::MonitorInfo> monitors();
std::optional<detail::MonitorInfo> primary_monitor();
std::expected<detail::PhysicalPoint, Error> cursor_position();

// Whether GDK talks to a Wayland compositor, which tells a client neither
// where its windows are on the screen nor where the pointer is outside them.
bool on_wayland();
inline constexpr const char* wayland_hides_position =
    "Wayland does not let an application know where its window is on the screen";
inline constexpr const char* wayland_hides_pointer =
    "Wayland does not let an application know where the pointer is on the screen";
inline constexpr const char* wayland_hides_minimized =
    "Wayland does not tell an application whether its window is minimized";
detail::Theme theme();

}  // namespace orrery::gtk
