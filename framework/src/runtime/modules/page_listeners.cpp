/*
 * Fans events from the application's bus out to page channels. Page listeners of one event name
 * share a single bus listener, counted in subscriptions_: add creates it for the first user and
 * release ends it after the last. listeners_, subscriptions_ and per_webview_ must change
 * together, so whatever drops a listener also calls count_gone and release.
 */
#include "page_listeners.hpp"

#include <algorithm>
#include <memory>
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
    // The bus callbacks capture `this`, so they must be gone before the table is, and the bus must
    // outlive the table.
    track_page_listeners(this, false);
    for (const auto& [name, subscription] : subscriptions_) bus_.unlisten(subscription.id);
}

std::expected<std::uint32_t, Error> PageListeners::add(std::string event,
                                                       std::optional<std::string> target,
                                                       Channel channel) {
    // A reference into the map, so the increment below is stored. A new entry starts at 0 and
    // passes the limit check, so a refusal leaves no empty entry behind.
    std::size_t& count = per_webview_[std::string(channel.webview())];
    if (count >= max_page_listeners) {
        return std::unexpected(Error{"the pages of this web view already have " +
                                     std::to_string(max_page_listeners) +
                                     " listeners: remove some first"});
    }
    ++count;
    const std::uint32_t id = next_id_++;
    Subscription& subscription = subscriptions_[event];
    // Only the first user of a name registers with the bus; a second listener of the same event
    // just raises users to 2.
    if (subscription.users++ == 0) {
        subscription.id = bus_.listen(event, [this](const Event& e) { deliver(e); });
    }
    // `event` is moved from here, so this has to follow its uses as key and bus name.
    listeners_.emplace(id, Listener{std::move(event), std::move(target), std::move(channel)});
    return id;
}

bool PageListeners::remove(std::string_view event, std::uint32_t id) {
    const auto found = listeners_.find(id);
    if (found == listeners_.end() || found->second.event != event) return false;
    // Copied because the erase destroys the listener's own string, and release still needs the
    // name afterwards.
    const std::string name = found->second.event;
    count_gone(found->second.channel);
    listeners_.erase(found);
    release(name);
    return true;
}

void PageListeners::documents_gone(std::string_view webview,
                                   std::span<const std::uint64_t> documents) {
    std::vector<std::string> touched;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        const Channel& channel = it->second.channel;
        // An empty list of documents means the whole web view: its listeners all go.
        const bool gone = channel.webview() == webview &&
                          (documents.empty() ||
                           std::ranges::find(documents, channel.document()) != documents.end());
        if (gone) {
            // A name is added once per listener removed, duplicates included, so that release
            // lowers users by the right number.
            touched.push_back(it->second.event);
            count_gone(channel);
            it = listeners_.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& name : touched) release(name);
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
    // Skips copying and serialising a payload nobody receives.
    if (targets.empty()) return;
    // The payload is copied and serialised once, and shared by every
    // listener's message.
    auto payload = std::make_shared<const nlohmann::json>(event.payload);
    // Bytes that are not valid UTF-8 become replacement characters; the default handler would
    // throw instead.
    auto text = std::make_shared<const std::string>(
        payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    for (const auto& [id, channel] : targets) {
        channel.send_message({nlohmann::json{{"event", event.name}, {"id", id}}, payload, text});
    }
}

void PageListeners::count_gone(const Channel& channel) {
    const auto found = per_webview_.find(channel.webview());
    // The entry is erased at zero, so labels of closed web views do not pile up.
    if (found != per_webview_.end() && --found->second == 0) per_webview_.erase(found);
}

void PageListeners::release(const std::string& event) {
    const auto found = subscriptions_.find(event);
    // With two users the first call stops here at 1; the second reaches 0 and goes on to unlisten.
    if (found == subscriptions_.end() || --found->second.users > 0) return;
    bus_.unlisten(found->second.id);
    subscriptions_.erase(found);
}

}  // namespace orrery::detail
