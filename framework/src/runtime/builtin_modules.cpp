#include <string>

#include "orrery/module.hpp"

#include "runtime/modules/builtin.hpp"

namespace orrery {
namespace {

// A built-in module whose commands this framework does not carry out yet
// on any platform: it has a name, so calls to it find a module, and no
// commands, so each is answered "Command <name> not found".
class NamedModule final : public Module {
  public:
    explicit NamedModule(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }

  private:
    std::string name_;
};

}  // namespace

std::vector<std::unique_ptr<Module>> builtin_modules() {
    std::vector<std::unique_ptr<Module>> modules;
    for (const char* name :
         {"path", "event", "window", "webview", "app", "resources", "image", "menu"}) {
        const std::string_view n = name;
        if (n == "event") {
            modules.push_back(detail::make_event_module());
        } else if (n == "app") {
            modules.push_back(detail::make_app_module());
        } else if (n == "resources") {
            modules.push_back(detail::make_resources_module());
        } else if (n == "path") {
            modules.push_back(detail::make_path_module());
        } else if (n == "window") {
            modules.push_back(detail::make_window_module());
        } else if (n == "webview") {
            modules.push_back(detail::make_webview_module());
        } else if (n == "image") {
            modules.push_back(detail::make_image_module());
        } else if (n == "menu") {
            modules.push_back(detail::make_menu_module());
        } else {
            modules.push_back(std::make_unique<NamedModule>(name));
        }
    }
    return modules;
}

}  // namespace orrery
