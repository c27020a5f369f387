// plugin:resources: what a page does with the resources (images, menus) its
// web view holds for it, whichever module made them.
#include "builtin.hpp"

namespace orrery::detail {
namespace {

class ResourcesModule final : public Module {
  public:
    ResourcesModule() {
        commands_ = {
            {"close",
             "Releases a resource (an image or a menu) that a page of the calling web view made.",
             {{"rid", ArgType::Id, false, "the resource's id"}},
             "null",
             "unknown resource id",
             [](Call& call) {
                 const auto rid = call.args.id("rid");
                 if (!call.resources.close(rid)) {
                     return call.responder.reject("unknown resource id " + std::to_string(rid));
                 }
                 call.responder.resolve(nullptr);
             }},
        };
    }
    std::string_view name() const override { return "resources"; }
    std::span<const CommandSpec> commands() const override { return commands_; }

  private:
    std::vector<CommandSpec> commands_;
};

}  // namespace

std::unique_ptr<Module> make_resources_module() { return std::make_unique<ResourcesModule>(); }

}  // namespace orrery::detail
