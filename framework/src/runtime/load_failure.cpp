/*
 * Turns a kind of load failure and a host into the words to show and whether to retry, and works
 * out the growing waits between retries. The two parts share no state; the caller joins them.
 */
#include "runtime/load_failure.hpp"

#include <algorithm>

namespace orrery::detail {

LoadFailureView describe_load_failure(LoadFailure failure, std::string_view host) {
    const std::string site = host.empty() ? std::string("the site") : std::string(host);
    switch (failure) {
        case LoadFailure::Offline:
            return {"You are offline",
                    "This computer is not connected to a network. The page loads again as soon "
                    "as it is.",
                    true};
        case LoadFailure::HostNotFound:
            return {"The site cannot be found",
                    "The address of " + site +
                        " could not be looked up. Check the connection to the internet.",
                    true};
        case LoadFailure::Refused:
            return {"The site is not answering", site + " refused the connection.", true};
        case LoadFailure::TimedOut:
            return {"The site is taking too long", site + " did not answer in time.", true};
        case LoadFailure::Insecure:
            return {"The connection is not secure",
                    "The certificate of " + site +
                        " could not be trusted, so the page was not loaded. Someone may be "
                        "trying to intercept the connection.",
                    false};
        case LoadFailure::NotFound:
            return {"The page cannot be found", "The page asked for does not exist.", false};
        // Both leave the switch for the general answer below it, which allows retries.
        case LoadFailure::Other:
        case LoadFailure::NotShown: break;
    }
    return {"The page could not be loaded", "The connection to " + site + " failed.", true};
}

// Returns the stored wait, then doubles it for the next call: 1, 2, 4, 8 and 16 s, then 30 s from
// there on, as 32 is cut to the maximum.
std::chrono::milliseconds RetrySchedule::next() {
    const std::chrono::milliseconds delay = next_;
    next_ = std::min(next_ * 2, max_delay);
    return delay;
}

}  // namespace orrery::detail
