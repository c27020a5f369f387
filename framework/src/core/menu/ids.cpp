/*
 * Makes automatic identifiers and checks given ones; both rest on one prefix, which starts each
 * automatic identifier and is refused in a given one, so the two cannot collide.
 */
#include "menu/ids.hpp"

#include <atomic>
#include <cstdint>

#include "orrery/menu.hpp"

namespace orrery::detail {

std::string next_menu_id() {
    static std::atomic<uint64_t> counter{0};
    // fetch_add returns the value before the addition, so the first number is 1. Relaxed order
    // suffices because only uniqueness matters.
    const uint64_t number = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    return std::string(menu_ids::reserved_prefix) + std::to_string(number);
}

std::expected<std::string, Error> menu_id_or_automatic(std::optional<std::string> given) {
    if (!given) {
        return next_menu_id();
    }
    if (given->empty()) {
        return std::unexpected(Error{"a menu identifier cannot be empty"});
    }
    if (given->starts_with(menu_ids::reserved_prefix)) {
        return std::unexpected(Error{"menu identifier \"" + *given + "\" uses the prefix \"" +
                                     std::string(menu_ids::reserved_prefix) +
                                     "\", which the framework keeps for its own"});
    }
    return std::move(*given);
}

}  // namespace orrery::detail
