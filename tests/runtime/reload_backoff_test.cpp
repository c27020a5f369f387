#include "runtime/reload_backoff.hpp"

#include <gtest/gtest.h>

namespace orrery::detail {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBackoff, ReloadsAtOnceUnlessTheProcessEndsSoonAfterAReload) {
    ReloadBackoff backoff;
    auto now = ReloadBackoff::Clock::time_point{} + 1h;

    // (seconds since the last reload when the process ended, expected delay)
    struct Step {
        std::chrono::milliseconds lived;
        std::chrono::milliseconds delay;
    };
    const Step steps[] = {
        {0ms, 0ms},  // the first end ever: nothing to compare with
        {500ms, 1000ms},  {500ms, 2000ms},  {500ms, 4000ms},  {9999ms, 8000ms},
        {100ms, 16000ms}, {100ms, 30000ms}, {100ms, 30000ms},  // capped
        {10000ms, 0ms},                                        // healthy again: reset
        {200ms, 1000ms},
    };
    bool first = true;
    for (const Step& step : steps) {
        if (!first) now += step.lived;
        first = false;
        EXPECT_EQ(backoff.delay_after_end(now), step.delay);
        now += step.delay;
        backoff.reloaded(now);
    }
}

}  // namespace
}  // namespace orrery::detail
