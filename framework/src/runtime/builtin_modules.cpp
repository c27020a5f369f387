#include "runtime/builtin_modules.hpp"

#include <string>

namespace orrery::detail {
namespace {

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
        modules.push_back(std::make_unique<NamedModule>(name));
    }
    return modules;
}

}  // namespace orrery::detail
