// plugin:event: events between pages and the application. An event goes to
// the application's native listeners (EventBus) and to every page listener it
// is aimed at; the framework's own events (orrery://...) reach pages the same
// way.
#include "builtin.hpp"
#include "orrery/app.hpp"
#include "page_listeners.hpp"

namespace orrery::detail {
namespace {

// Tested in the shared emit() helper, so the emit and emit_to commands are both bound by it.
// Listening to such names is not refused by this prefix.
constexpr std::string_view framework_prefix = "orrery://";

// Two paths meet at the application's event bus. listen and unlisten manage page listeners in
// listeners_, which is built on that bus; emit and emit_to check the name and then put an Event on
// it. The module itself does not pick the receivers: it only fills in the target.
class EventModule final : public Module {
  public:
    // The listening handlers capture this and so need the module to stay where it was built. The
    // sending ones capture nothing, since emit() is static and works from the call alone.
    EventModule() {
        commands_ = {
            {"listen",
             "Delivers events named `event` to the page's callback as {event, id, payload}: "
             "events aimed at no one, and events aimed at `target` (default: the calling web "
             "view).",
             {{"event", ArgType::String, false, "the event name"},
              {"target", ArgType::String, true, "a window or web view label"},
              {"handler", ArgType::Id, false, "a callback id made with `__ORRERY__.callback`"}},
             "the listener's id (number)",
             "invalid event name; more than 10000 listeners in the web view",
             [this](Call& call) {
                 const std::string event = call.args.string("event");
                 // The name is checked before a channel is made for the page's callback, so a
                 // refused call leaves no listener behind.
                 if (auto valid = check_event_name(event); !valid) {
                     return call.responder.reject(valid.error().message);
                 }
                 // Without a target the listener takes the calling web view's own label. A call
                 // from the web view "main" with no target is stored under "main", while one that
                 // names "settings" is stored under "settings".
                 std::string target =
                     call.args.optional_string("target").value_or(call.webview.label());
                 auto added =
                     listeners(call).add(event, std::move(target), call.channel("handler"));
                 if (!added) return call.responder.reject(added.error().message);
                 call.responder.resolve(*added);
             }},
            {"unlisten",
             "Removes a listener made with listen.",
             {{"event", ArgType::String, false, "the event name it listens to"},
              {"eventId", ArgType::Id, false, "the listener's id"}},
             "null",
             "no such listener",
             [this](Call& call) {
                 // The id alone is not enough: the event name goes with it, and a pair that
                 // remove() does not accept is answered with an error instead of null.
                 if (!listeners(call).remove(call.args.string("event"), call.args.id("eventId"))) {
                     return call.responder.reject("no such listener");
                 }
                 call.responder.resolve(nullptr);
             }},
            {"emit",
             "Sends an event to every listener, native and in pages.",
             {{"event", ArgType::String, false, "the event name"},
              {"payload", ArgType::Any, true, "any JSON value"}},
             "null",
             "invalid event name; names beginning with orrery:// are the framework's",
             [](Call& call) { emit(call, ""); }},
            {"emit_to",
             "Sends an event to the listeners aimed at `target`.",
             {{"target", ArgType::String, false, "a window or web view label"},
              {"event", ArgType::String, false, "the event name"},
              {"payload", ArgType::Any, true, "any JSON value"}},
             "null",
             "invalid event name; names beginning with orrery:// are the framework's",
             [](Call& call) { emit(call, call.args.string("target")); }},
        };
    }

    std::string_view name() const override { return "event"; }
    std::span<const CommandSpec> commands() const override { return commands_; }
    // With no store yet, no page has listened through this module and there is nothing to drop.
    void on_documents_gone(std::string_view webview,
                           std::span<const std::uint64_t> documents) override {
        if (listeners_) listeners_->documents_gone(webview, documents);
    }

  private:
    // Shared by both sending commands, which differ only in the target: the emit command passes an
    // empty string, emit_to the label from the page. Each refusal returns at once, so the call
    // gets one answer and no event is sent.
    static void emit(Call& call, std::string target) {
        const std::string event = call.args.string("event");
        if (auto valid = check_event_name(event); !valid) {
            return call.responder.reject(valid.error().message);
        }
        // Pages may not speak for the framework.
        if (event.starts_with(framework_prefix)) {
            return call.responder.reject(
                "event names beginning with orrery:// are the framework's");
        }
        // A payload left out becomes JSON null, so native listeners see the same event as when the
        // page sends null itself.
        nlohmann::json payload = call.args.has("payload") ? call.args.json("payload") : nullptr;
        call.app.events().emit(Event{event, std::move(target), std::move(payload)});
        // Null tells the page that the event was handed to the bus, not that a listener existed or
        // acted on it.
        call.responder.resolve(nullptr);
    }

    // Made on first use, because the event bus is reached through a call and is not known to the
    // constructor. Only the listening commands come here; sending does not create the store.
    PageListeners& listeners(Call& call) {
        if (!listeners_) listeners_.emplace(call.app.events());
        return *listeners_;
    }

    std::vector<CommandSpec> commands_;
    std::optional<PageListeners> listeners_;
};

}  // namespace

std::unique_ptr<Module> make_event_module() { return std::make_unique<EventModule>(); }

}  // namespace orrery::detail
