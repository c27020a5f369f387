// The framework's built-in modules, registered in a fixed order when the
// application is built. Their native commands arrive with the command bridge;
// until then they take part in navigation and ready notifications only.
#pragma once

#include <memory>
#include <vector>

#include "orrery/module.hpp"

namespace orrery::detail {

std::vector<std::unique_ptr<Module>> builtin_modules();

}  // namespace orrery::detail
