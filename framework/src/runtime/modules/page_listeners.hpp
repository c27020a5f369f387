// Listeners that pages register for framework events (plugin:event|listen,
// plugin:app|register_listener): each is a channel of one document, fed from
// the application's EventBus while it lives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orrery/command.hpp"
#include "orrery/error.hpp"
#include "orrery/events.hpp"

namespace orrery::detail {

// The most listeners the pages of one web view keep at a time, per module.
inline constexpr std::size_t max_page_listeners = 10000;

// Event names: letters, digits and "-", "/", ":", "_", at most 256 bytes.
std::expected<void, Error> check_event_name(std::string_view name);

class PageListeners;

// Tells the runtime's diagnostics when a table comes and goes, so that the
// sizes can be summed (defined in runtime/diagnostics.cpp). Main thread.
void track_page_listeners(const PageListeners* table, bool live);

class PageListeners {
  public:
    explicit PageListeners(EventBus& bus) : bus_(bus) { track_page_listeners(this, true); }
    ~PageListeners();
    PageListeners(const PageListeners&) = delete;
    PageListeners& operator=(const PageListeners&) = delete;

    // Delivers events named `event` to `channel` as {event, id, payload}.
    // With a target, only events aimed at that label or at no one; without,
    // only events aimed at no one. Returns the listener's id; past
    // max_page_listeners for the channel's web view, an error.
    std::expected<std::uint32_t, Error> add(std::string event, std::optional<std::string> target,
                                            Channel channel);
    // False when no listener of that event has that id.
    bool remove(std::string_view event, std::uint32_t id);
    void documents_gone(std::string_view webview, std::span<const std::uint64_t> documents);
    std::size_t size() const { return listeners_.size(); }

  private:
    struct Listener {
        std::string event;
        std::optional<std::string> target;
        Channel channel;
    };
    // The bus listener of one event name and how many page listeners use it.
    struct Subscription {
        ListenerId id = 0;
        std::size_t users = 0;
    };
    void deliver(const Event& event);
    // One page listener of `event` is gone; the last one ends the subscription.
    void release(const std::string& event);
    void count_gone(const Channel& channel);

    EventBus& bus_;
    std::map<std::uint32_t, Listener> listeners_;
    std::map<std::string, Subscription, std::less<>> subscriptions_;  // by event name
    std::map<std::string, std::size_t, std::less<>> per_webview_;     // listeners, by label
    std::uint32_t next_id_ = 1;
};

}  // namespace orrery::detail
