// The framework's built-in modules.
#pragma once

#include <memory>

#include "orrery/module.hpp"

namespace orrery::detail {

// Ownership passes to the caller. The concrete class sits in an unnamed namespace in its source
// file, so users see only the Module interface.
std::unique_ptr<Module> make_app_module();
std::unique_ptr<Module> make_event_module();
std::unique_ptr<Module> make_resources_module();
std::unique_ptr<Module> make_path_module();
std::unique_ptr<Module> make_window_module();
std::unique_ptr<Module> make_webview_module();
std::unique_ptr<Module> make_image_module();
std::unique_ptr<Module> make_menu_module();

}  // namespace orrery::detail
