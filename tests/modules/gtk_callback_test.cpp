// The GTK backend's guard around the functions it hands to C: what a
// throwing callback returns, that the exception stops there and is reported,
// and that a callback that does not throw is passed through unchanged.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gtk/gtk_callback.hpp"

namespace orrery::gtk {
namespace {

gboolean answer(gpointer data) {
    if (data != nullptr) throw std::runtime_error("the handler failed");
    return TRUE;
}

const char* name(int which) {
    if (which < 0) throw 7;
    return "named";
}

int calls = 0;
void count_and_throw(gpointer) {
    ++calls;
    throw std::logic_error("counted");
}

gboolean idle_throw(gpointer data) {
    ++*static_cast<int*>(data);
    throw std::runtime_error("idle");
}

struct Case {
    const char* label;
    gboolean returned;
    gboolean expected;
    const char* reported;  // on standard error; "" when nothing is
};

TEST(GtkCallbackGuard, ReturnsWhatTheCallbackReturnsOrItsFallback) {
    int marker = 0;
    testing::internal::CaptureStderr();
    const Case cases[] = {
        {"no throw", guard<answer>(nullptr), TRUE, ""},
        {"no throw, fallback given", guard<answer, FALSE>(nullptr), TRUE, ""},
        {"throw, default", guard<answer>(&marker), FALSE, ""},
        {"throw, fallback", guard<answer, TRUE>(&marker), TRUE, ""},
    };
    const std::string output = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) EXPECT_EQ(c.returned, c.expected) << c.label;
    EXPECT_EQ(output,
              "orrery: a toolkit callback threw: the handler failed\n"
              "orrery: a toolkit callback threw: the handler failed\n");
}

TEST(GtkCallbackGuard, PointerAndVoidCallbacksStopTheException) {
    testing::internal::CaptureStderr();
    EXPECT_STREQ(guard<name>(1), "named");
    EXPECT_EQ(guard<name>(-1), nullptr);
    calls = 0;
    guard<count_and_throw>(nullptr);
    EXPECT_EQ(calls, 1);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output,
              "orrery: a toolkit callback threw something not an exception\n"
              "orrery: a toolkit callback threw: counted\n");
}

// Through GLib's own C frames: a throwing idle source returns its fallback
// (G_SOURCE_REMOVE), so it runs once and the loop goes on.
TEST(GtkCallbackGuard, AThrowingSourceRunsOnceThroughTheMainLoop) {
    int runs = 0;
    testing::internal::CaptureStderr();
    g_idle_add(guard<idle_throw>, &runs);
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(g_main_context_pending(nullptr));
    EXPECT_EQ(output, "orrery: a toolkit callback threw: idle\n");
}

}  // namespace
}  // namespace orrery::gtk
