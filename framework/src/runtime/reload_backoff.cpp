/*
 * Doubles the wait while processes keep ending within ten seconds of a reload: 0, 1, 2, 4, 8, 16,
 * then 30 seconds.
 */
#include "runtime/reload_backoff.hpp"

#include <algorithm>

namespace orrery::detail {

std::chrono::milliseconds ReloadBackoff::delay_after_end(Clock::time_point now) {
    if (last_reload_ && now - *last_reload_ < stable_after) {
        delay_ = delay_.count() == 0 ? first_delay : std::min(delay_ * 2, max_delay);
    } else {
        delay_ = std::chrono::milliseconds{0};
    }
    return delay_;
}

}  // namespace orrery::detail
