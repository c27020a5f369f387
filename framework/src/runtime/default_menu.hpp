#pragma once

#include "orrery/config.hpp"
#include "orrery/menu.hpp"

namespace orrery::detail {

// The application menu used when the application gives none.
Menu default_menu(const Context& context);

}  // namespace orrery::detail
