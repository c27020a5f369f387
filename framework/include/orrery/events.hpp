// The framework's event bus: named events with a JSON payload, delivered to
// native listeners on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orrery {

// Names of the events the framework itself emits.
namespace event_names {
// Files dragged onto a web view: payload {"paths": [...], "position": {"x", "y"}}.
inline constexpr std::string_view drag_enter = "orrery://drag-enter";
// The drag moved: payload {"position": {"x", "y"}}.
inline constexpr std::string_view drag_over = "orrery://drag-over";
// The files were dropped: payload {"paths": [...], "position": {"x", "y"}}.
inline constexpr std::string_view drag_drop = "orrery://drag-drop";
// The drag left without a drop: payload null.
inline constexpr std::string_view drag_leave = "orrery://drag-leave";
// An item of the application's own in a menu was chosen: payload {"id"},
// the item's identifier. A check item has already changed its checked state.
inline constexpr std::string_view menu = "orrery://menu";
// The event loop has ended and the application is about to exit: payload {"code"}.
inline constexpr std::string_view exit = "orrery://exit";
}  // namespace event_names

struct Event {
    std::string name;
    std::string target;  // label of the web view the event concerns, or empty
    nlohmann::json payload;
};

using ListenerId = std::uint64_t;

class EventBus {
  public:
    using Listener = std::function<void(const Event&)>;

    ListenerId listen(std::string name, Listener listener);
    void unlisten(ListenerId id);
    // Delivers `event` to its listeners in the order they were added. A
    // listener may add or remove listeners while it runs.
    void emit(const Event& event);

  private:
    struct Entry {
        std::string name;
        Listener listener;
    };
    std::map<ListenerId, Entry> listeners_;
    ListenerId next_id_ = 1;
};

}  // namespace orrery
