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
    ASSERT_TRUE(result.has_value()) << result.error().error.message;
    EXPECT_TRUE(other_thread);
    EXPECT_EQ(stack_size, 8u * 1024 * 1024);
    EXPECT_EQ(result->config.app.windows.front().label, "main");
}

TEST(ConstructOnThread, ReportsAThreadThatCannotStart) {
    auto result = construct_on_thread(std::numeric_limits<size_t>::max() / 2, [] {
        ADD_FAILURE() << "the thread must not run";
        return build_app_context();
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, ContextFailure::Stage::thread);
    EXPECT_FALSE(result.error().error.message.empty());
}

TEST(ConstructOnThread, PassesOnTheContextsOwnFailure) {
    auto result = construct_on_thread(context_thread_stack_size, [] {
        return build_app_context(ContextSettings{.version = "0.1"});
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, ContextFailure::Stage::construction);
    EXPECT_NE(result.error().error.message.find("0.1"), std::string::npos)
        << result.error().error.message;
}

// Regression: an exception thrown while building the context was stored and
// its text never shown; only the generic line followed.
TEST(ConstructOnThread, AThrowingConstructionReportsTheExceptionText) {
    testing::internal::CaptureStderr();
    auto result = construct_on_thread(context_thread_stack_size,
                                      []() -> std::expected<orrery::Context, orrery::Error> {
                                          throw std::runtime_error("catalogue entry 7 is broken");
                                      });
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, ContextFailure::Stage::construction);
    EXPECT_EQ(result.error().error.message, "catalogue entry 7 is broken");
    EXPECT_EQ(written, "error: catalogue entry 7 is broken\n");
}

// Start-up ends the process with status 101 when there is no context, and
// says why on standard error: the construction's own line, then the generic
// one; or the reason the thread could not be started.
TEST(ContextOrExit, EndsTheProcessWithStatus101AndSaysWhy) {
    struct Case {
        const char* name;
        std::size_t stack_size;
        ContextConstruction construct;
        const char* written;  // a regular expression over standard error
    };
    const Case cases[] = {
        {"the context fails", context_thread_stack_size,
         [] { return build_app_context(ContextSettings{.version = "0.1"}); },
         "error: [^\n]*\"0\\.1\"[^\n]*\n"
         "failed to create the generated application context\n$"},
        {"the construction throws", context_thread_stack_size,
         []() -> std::expected<orrery::Context, orrery::Error> {
             throw std::runtime_error("catalogue entry 7 is broken");
         },
         "^error: catalogue entry 7 is broken\n"
         "failed to create the generated application context\n$"},
        {"no thread", std::numeric_limits<size_t>::max() / 2, [] { return build_app_context(); },
         "^unable to create thread with 8MiB stack: [^\n]+\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(context_or_exit(c.stack_size, c.construct), testing::ExitedWithCode(101),
                    testing::ContainsRegex(c.written));
    }
}

TEST(ContextOrExit, GivesTheContextWhenItIsBuilt) {
    const orrery::Context context =
        context_or_exit(context_thread_stack_size, [] { return build_app_context(); });
    EXPECT_EQ(context.config.app.windows.front().label, "main");
}

}  // namespace
}  // namespace vorpel
