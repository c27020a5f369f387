// The framework's built-in modules, registered in this order when the
// application is built: path, event, window, webview, app, resources, image,
// menu.
#pragma once

#include <memory>
#include <vector>

#include "orrery/module.hpp"

namespace orrery::detail {

std::vector<std::unique_ptr<Module>> builtin_modules();

}  // namespace orrery::detail
