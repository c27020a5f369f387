/*
 * Checks the delays a retry schedule hands out, and the title, message and self-retry flag that
 * describe each kind of failed load; no window or backend is involved.
 */
#include "runtime/load_failure.hpp"

#include <gtest/gtest.h>

namespace orrery::detail {
namespace {

using namespace std::chrono_literals;

TEST(RetrySchedule, StartsAtOneSecondDoublesAndStopsAtThirty) {
    RetrySchedule schedule;
    // Doubling 16 s would give 32 s, so the sixth delay is cut to 30 s, and the repeated entries
    // show that the cap holds.
    const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (const auto delay : expected) EXPECT_EQ(schedule.next(), delay);
}

TEST(RetrySchedule, ResetStartsOverAtOneSecond) {
    RetrySchedule schedule;
    // Ten calls take the schedule past its cap, so the 1 s after the reset cannot be a leftover of
    // the doubling.
    for (int i = 0; i < 10; ++i) (void)schedule.next();
    schedule.reset();
    EXPECT_EQ(schedule.next(), 1s);
    EXPECT_EQ(schedule.next(), 2s);
}

TEST(LoadFailureView, SaysWhatFailedNamesTheHostAndRetriesOnlyWhatMayMend) {
    struct Case {
        LoadFailure failure;
        std::string_view title;
        bool names_host;
        bool retry_by_itself;
    };
    const Case cases[] = {
        {LoadFailure::Offline, "You are offline", false, true},
        {LoadFailure::HostNotFound, "The site cannot be found", true, true},
        {LoadFailure::Refused, "The site is not answering", true, true},
        {LoadFailure::TimedOut, "The site is taking too long", true, true},
        {LoadFailure::Insecure, "The connection is not secure", true, false},
        {LoadFailure::NotFound, "The page cannot be found", false, false},
        {LoadFailure::Other, "The page could not be loaded", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const LoadFailureView view = describe_load_failure(c.failure, "shop.example");
        EXPECT_EQ(view.title, c.title);
        EXPECT_EQ(view.message.find("shop.example") != std::string::npos, c.names_host)
            << view.message;
        EXPECT_EQ(view.retry_by_itself, c.retry_by_itself);
    }
    // Without a host the message falls back to the words "the site", so the sentence still reads
    // well.
    EXPECT_NE(describe_load_failure(LoadFailure::Refused, "").message.find("the site"),
              std::string::npos);
}

}  // namespace
}  // namespace orrery::detail
