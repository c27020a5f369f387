// When a web view's content process ends, the page is reloaded. A page that
// makes its process end on every load would otherwise reload in a tight loop,
// so a process that ends again soon after a reload waits before the next one,
// twice as long each time, up to a ceiling.
#pragma once

#include <chrono>
#include <optional>

namespace orrery::detail {

class ReloadBackoff {
  public:
    using Clock = std::chrono::steady_clock;
    // A process that lived this long after its reload counts as healthy.
    static constexpr std::chrono::milliseconds stable_after{10'000};
    static constexpr std::chrono::milliseconds first_delay{1'000};
    static constexpr std::chrono::milliseconds max_delay{30'000};

    // The delay before reloading after a process ended at `now`.
    std::chrono::milliseconds delay_after_end(Clock::time_point now);
    // Records that the reload was issued at `now`.
    void reloaded(Clock::time_point now) { last_reload_ = now; }

  private:
    std::optional<Clock::time_point> last_reload_;
    std::chrono::milliseconds delay_{0};
};

}  // namespace orrery::detail
