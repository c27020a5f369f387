/*
 * Calls each built-in module's factory once and returns the results in a fixed order, which the
 * build keeps when it indexes and initialises them ahead of the application's own modules.
 */
#include "orrery/module.hpp"
#include "runtime/modules/builtin.hpp"

namespace orrery {

std::vector<std::unique_ptr<Module>> builtin_modules() {
    std::vector<std::unique_ptr<Module>> modules;
    modules.push_back(detail::make_path_module());
    modules.push_back(detail::make_event_module());
    modules.push_back(detail::make_window_module());
    modules.push_back(detail::make_webview_module());
    modules.push_back(detail::make_app_module());
    modules.push_back(detail::make_resources_module());
    modules.push_back(detail::make_image_module());
    modules.push_back(detail::make_menu_module());
    return modules;
}

}  // namespace orrery
