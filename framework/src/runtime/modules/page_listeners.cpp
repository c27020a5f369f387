#include "runtime/modules/page_listeners.hpp"

#include <algorithm>
#include <vector>

namespace orrery::detail {

std::expected<void, Error> check_event_name(std::string_view name) {
    const bool valid = !name.empty() && name.size() <= 256 && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
    if (!valid) {
        return std::unexpected(
            Error{R"(invalid event name: use letters, digits, "-", "/", ":" and "_" (at most )"
                  "256)"});
    }
    return {};
}

PageListeners::~PageListeners() {
    for (const auto& [name, id] : subscriptions_) bus_.unlisten(id);
}

std::uint32_t PageListeners::add(std::string event, std::optional<std::string> target,
                                 Channel channel) {
    const std::uint32_t id = next_id_++;
    if (!subscriptions_.contains(event)) {
        subscriptions_.emplace(event, bus_.listen(event, [this](const Event& e) { deliver(e); }));
    }
    listeners_.emplace(id, Listener{std::move(event), std::move(target), std::move(channel)});
    return id;
}

bool PageListeners::remove(std::string_view event, std::uint32_t id) {
    const auto found = listeners_.find(id);
    if (found == listeners_.end() || found->second.event != event) return false;
    const std::string name = found->second.event;
    listeners_.erase(found);
    release_unused(name);
    return true;
}

void PageListeners::documents_gone(std::string_view webview,
                                   std::span<const std::uint64_t> documents) {
    std::vector<std::string> touched;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        const Channel& channel = it->second.channel;
        const bool gone = channel.webview() == webview &&
                          (documents.empty() ||
                           std::ranges::find(documents, channel.document()) != documents.end());
        if (gone) {
            touched.push_back(it->second.event);
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& name : touched) release_unused(name);
}

void PageListeners::deliver(const Event& event) {
    // A listener may be removed by what another one's delivery causes: take
    // the matching channels first.
    std::vector<std::pair<std::uint32_t, Channel>> targets;
    for (const auto& [id, listener] : listeners_) {
        if (listener.event != event.name) continue;
        const bool aimed =
            event.target.empty() || (listener.target && *listener.target == event.target);
        if (aimed) targets.emplace_back(id, listener.channel);
    }
    for (const auto& [id, channel] : targets) {
        channel.send(nlohmann::json{{"event", event.name}, {"id", id}, {"payload", event.payload}});
    }
}

void PageListeners::release_unused(const std::string& event) {
    const bool used = std::ranges::any_of(
        listeners_, [&](const auto& entry) { return entry.second.event == event; });
    if (used) return;
    if (const auto found = subscriptions_.find(event); found != subscriptions_.end()) {
        bus_.unlisten(found->second);
        subscriptions_.erase(found);
    }
}

}  // namespace orrery::detail
