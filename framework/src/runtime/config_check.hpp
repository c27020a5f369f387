// Checks of the application context that hold on every platform, made before
// anything is built: a value the framework does not carry out is refused by
// name rather than silently ignored.
#pragma once

#include <expected>

#include "orrery/config.hpp"
#include "orrery/error.hpp"

namespace orrery::detail {

// The identifier, and the settings this framework does not implement on any
// platform (the global page API, tray icons, plug-in settings, content
// security settings, the isolation bridge, an application icon).
std::expected<void, Error> check_context(const Context& context);

// The inner size and its limits: finite, at least 1 by 1, minimum not above
// maximum.
std::expected<void, Error> check_window_sizes(const WindowConfig& config);

}  // namespace orrery::detail
