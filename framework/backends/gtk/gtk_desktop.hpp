// The desktop as GDK reports it: monitors, the pointer, the user's theme,
// and image decoding with GdkPixbuf. Sizes and positions come out in
// physical pixels (GDK's application pixels times the scale factor).
#pragma once

#include <gtk/gtk.h>

#include "runtime/backend.hpp"

namespace orrery::gtk {

detail::MonitorInfo monitor_info(GdkMonitor* monitor);
std::vector<detail::MonitorInfo> monitors();
std::optional<detail::MonitorInfo> primary_monitor();
std::optional<detail::PhysicalPoint> cursor_position();
detail::Theme theme();

// Decodes `bytes` with GdkPixbuf's decoder for `format` only, refusing an
// image larger than `expected_pixels` (what its header promised). Needs no
// display.
std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                         std::string_view format, std::uint64_t expected_pixels);

}  // namespace orrery::gtk
