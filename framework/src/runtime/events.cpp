#include "orrery/events.hpp"

#include <vector>

namespace orrery {

ListenerId EventBus::listen(std::string name, Listener listener) {
    const ListenerId id = next_id_++;
    listeners_.emplace(id, Entry{std::move(name), std::move(listener)});
    return id;
}

void EventBus::unlisten(ListenerId id) { listeners_.erase(id); }

void EventBus::emit(const Event& event) {
    // Listeners may change the set while it is delivered: take the ids first
    // and skip any removed meanwhile.
    std::vector<ListenerId> ids;
    for (const auto& [id, entry] : listeners_) {
        if (entry.name == event.name) ids.push_back(id);
    }
    for (ListenerId id : ids) {
        auto it = listeners_.find(id);
        if (it == listeners_.end()) continue;
        Listener listener = it->second.listener;  // survives its own removal
        listener(event);
    }
}

}  // namespace orrery
