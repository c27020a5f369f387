// plugin:app: what the application is, and page listeners for its events.
#include "builtin.hpp"

#include <optional>

#include "orrery/app.hpp"
#include "page_listeners.hpp"

namespace orrery::detail {
namespace {

// The handlers fall into two groups. Those that say what the application is read its context, or a
// constant, and keep nothing. The two listener commands share listeners_, which the first of them
// to run creates and on_documents_gone later prunes.
class AppModule final : public Module {
  public:
    // The listener handlers capture this, so the table is tied to the object that built it: a
    // copied or moved module would carry handlers that still point at the old one. make_app_module
    // keeps the module at one heap address.
    AppModule() {
        commands_ = {
            {"version",
             "The application's version.",
             {},
             "string, e.g. \"0.1.0\"",
             "",
             [](Call& call) {
                 call.responder.resolve(context(call).package_info.version.to_string());
             }},
            {"name",
             "The product name.",
             {},
             "string",
             "",
             [](Call& call) { call.responder.resolve(context(call).package_info.name); }},
            {"identifier",
             "The reverse-domain application identifier.",
             {},
             "string",
             "",
             [](Call& call) { call.responder.resolve(context(call).config.identifier); }},
            {"orrery_version",
             "The version of the orrery framework the application runs on.",
             {},
             "string",
             "",
             [](Call& call) { call.responder.resolve(std::string(framework_version)); }},
            {"bundle_type",
             "How the running program was installed.",
             {},
             "string (\"deb\" when run from the Debian package), or null when it runs from a "
             "build tree",
             "",
             [](Call& call) {
                 // The type is optional: a configured "deb" is answered as the string "deb", an
                 // unset one as JSON null. Both branches are made json so that the conditional has
                 // a single type.
                 const auto& type = context(call).config.bundle.bundle_type;
                 call.responder.resolve(type ? nlohmann::json(*type) : nlohmann::json(nullptr));
             }},
            {"supports_multiple_windows",
             "Whether the platform can show several windows.",
             {},
             "true",
             "",
             [](Call& call) { call.responder.resolve(true); }},
            {"register_listener",
             "Delivers application events (events the framework raises for the whole "
             "application, aimed at no window) named `event` to the page's callback.",
             {{"event", ArgType::String, false, "the event name"},
              {"handler", ArgType::Id, false, "a callback id made with `__ORRERY__.callback`"}},
             "the listener's id (number)",
             "invalid event name; more than 10000 listeners in the web view",
             [this](Call& call) {
                 const std::string event = call.args.string("event");
                 // A bad name is refused before the callback's channel is made or a listener store
                 // exists. The return matters, as it keeps the call from being answered a second
                 // time below.
                 if (auto valid = check_event_name(event); !valid) {
                     return call.responder.reject(valid.error().message);
                 }
                 // No target is given, where the event module's listen passes a label. This is
                 // what sets application listeners apart from those aimed at a window or web view.
                 auto added = listeners(call).add(event, std::nullopt, call.channel("handler"));
                 if (!added) return call.responder.reject(added.error().message);
                 call.responder.resolve(*added);
             }},
            {"remove_listener",
             "Removes a listener made with register_listener.",
             {{"event", ArgType::String, false, "the event name it listens to"},
              {"id", ArgType::Id, false, "the listener's id"}},
             "null",
             "no such listener",
             [this](Call& call) {
                 // Both the name and the id are passed on, and a false result becomes the error. A
                 // page that removes the same listener twice must expect the second call to be
                 // rejected.
                 if (!listeners(call).remove(call.args.string("event"), call.args.id("id"))) {
                     return call.responder.reject("no such listener");
                 }
                 call.responder.resolve(nullptr);
             }},
        };
    }

    std::string_view name() const override { return "app"; }
    std::span<const CommandSpec> commands() const override { return commands_; }
    // Before the first listener command there is no store and so nothing to forget; the store is
    // not created just for this.
    void on_documents_gone(std::string_view webview,
                           std::span<const std::uint64_t> documents) override {
        if (listeners_) listeners_->documents_gone(webview, documents);
    }

  private:
    static const Context& context(Call& call) { return call.app.context(); }
    // The store needs the application's event bus, which the constructor does not have, so it is
    // made from the first call that asks. Later calls reuse it.
    PageListeners& listeners(Call& call) {
        if (!listeners_) listeners_.emplace(call.app.events());
        return *listeners_;
    }

    // Filled once in the constructor and not changed afterwards, so the span from commands() stays
    // valid while the module lives.
    std::vector<CommandSpec> commands_;
    std::optional<PageListeners> listeners_;
};

}  // namespace

std::unique_ptr<Module> make_app_module() { return std::make_unique<AppModule>(); }

}  // namespace orrery::detail
