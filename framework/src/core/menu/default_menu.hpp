// The application menu the framework builds when the application gives none.
#pragma once

#include <optional>
#include <string>

#include "orrery/config.hpp"
#include "orrery/menu.hpp"

namespace orrery::detail {

// The standard menu bar: the application submenu titled with the product
// name (About, Services, Hide, Hide Others, Quit), File, Edit, View, Window
// and Help, each item a standard item. The About item shows the product name
// and version of `package`, and the publisher (as the one author) and the
// copyright of `bundle` when they are set. `app_name` is the running
// application's name as the platform reports it, for the titles of About,
// Hide and Quit. Building the value cannot fail.
Menu default_menu(const PackageInfo& package, const BundleConfig& bundle,
                  const std::optional<std::string>& app_name);

}  // namespace orrery::detail
