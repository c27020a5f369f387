// A main-frame load that failed: what kind of failure it was, the plain words
// the framework's failure view shows for it, and when to try again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orrery::detail {

enum class LoadFailure {
    Offline,       // the computer has no network
    HostNotFound,  // the name did not resolve
    Refused,       // nothing answered on the server's side
    TimedOut,
    Insecure,  // the server's certificate was not accepted
    NotFound,  // the address names nothing (the content scheme)
    Other,     // the connection broke or the load failed otherwise
    // The address is not one the web view shows (an unknown scheme, a
    // restricted port): the page that asked stays and no view covers it.
    NotShown,
};

// What the failure view says. `retry_by_itself`: whether the load is tried
// again on a timer and when the network comes back; a refused certificate
// or a missing page will not mend itself.
struct LoadFailureView {
    std::string title;
    std::string message;
    bool retry_by_itself = true;
};

// `host` is the failing address's host, empty when it has none. NotShown has
// no view; it is described as Other.
LoadFailureView describe_load_failure(LoadFailure failure, std::string_view host);

// The waits between automatic retries of a failed load: 1 s, then twice as
// long each time, at most 30 s, so a site back within seconds is shown within
// seconds and one down for long costs one request every half minute.
class RetrySchedule {
  public:
    static constexpr std::chrono::milliseconds first_delay{1'000};
    static constexpr std::chrono::milliseconds max_delay{30'000};

    // The wait before the next retry; each call advances the schedule.
    std::chrono::milliseconds next();
    // Back to the first wait (a page loaded, or the network came back).
    void reset() { next_ = first_delay; }

  private:
    std::chrono::milliseconds next_ = first_delay;
};

}  // namespace orrery::detail
