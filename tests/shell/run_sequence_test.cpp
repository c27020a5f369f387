#include "app/run_sequence.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>

#include "config/app_context.hpp"

namespace vorpel {
namespace {

TEST(ConstructOnThread, BuildsTheContextOnAThreadWithTheRequestedStack) {
    size_t stack_size = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    auto result = construct_on_thread(context_thread_stack_size, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        other_thread = !pthread_equal(pthread_self(), caller);
        return build_app_context();
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->has_value()) << result->error();
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_EQ((*result)->config.app.windows.front().label, "main");
}

TEST(ConstructOnThread, ReportsAThreadThatCannotStart) {
    auto result = construct_on_thread(std::numeric_limits<size_t>::max() / 2, [] {
        ADD_FAILURE() << "the thread must not run";
        return build_app_context();
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().empty());
}

TEST(ConstructOnThread, PassesOnTheContextsOwnFailure) {
    auto result = construct_on_thread(context_thread_stack_size, [] {
        return build_app_context(ContextSettings{.version = "0.1"});
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(result->error().find("0.1"), std::string::npos) << result->error();
}

// Regression: an exception thrown while building the context was stored and
// its text never shown; only the generic line followed.
TEST(ConstructOnThread, AThrowingConstructionReportsTheExceptionText) {
    testing::internal::CaptureStderr();
    auto result = construct_on_thread(context_thread_stack_size,
                                      []() -> std::expected<orrery::Context, std::string> {
                                          throw std::runtime_error("catalogue entry 7 is broken");
                                      });
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "catalogue entry 7 is broken");
    EXPECT_EQ(written, "error: catalogue entry 7 is broken\n");
}

}  // namespace
}  // namespace vorpel
