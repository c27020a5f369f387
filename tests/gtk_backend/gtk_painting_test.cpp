// Which painting the web processes are told to use: the render nodes found in
// a folder, and what is set in the environment for each choice.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gtk/gtk_painting.hpp"

namespace orrery::gtk {
namespace {

constexpr const char* variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

class PaintingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/painting-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dri_ = pattern;
        if (const char* value = g_getenv(variable)) saved_ = value;
        g_unsetenv(variable);
    }
    void TearDown() override {
        std::filesystem::remove_all(dri_);
        if (saved_) {
            g_setenv(variable, saved_->c_str(), TRUE);
        } else {
            g_unsetenv(variable);
        }
    }
    void make(const std::vector<std::string>& names) {
        for (const auto& name : names) std::ofstream(dri_ / name) << "";
    }
    static std::optional<std::string> value() {
        const char* v = g_getenv(variable);
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }

    std::filesystem::path dri_;
    std::optional<std::string> saved_;
};

TEST_F(PaintingTest, OnlyARenderNodeCountsAsAGpu) {
    EXPECT_FALSE(has_usable_render_node(dri_ / "missing"));
    EXPECT_FALSE(has_usable_render_node(dri_));
    // A primary node (card0) is the display controller's, not a GPU's for
    // rendering; by-path and the like are folders of links.
    make({"card0", "by-path"});
    EXPECT_FALSE(has_usable_render_node(dri_));
    make({"renderD128"});
    EXPECT_TRUE(has_usable_render_node(dri_));
}

TEST_F(PaintingTest, WithoutARenderNodeTheCpuPaints) {
    make({"card0"});
    choose_painting(dri_);
    EXPECT_EQ(value(), "1");
}

TEST_F(PaintingTest, WithARenderNodeNothingIsSet) {
    make({"card0", "renderD128"});
    choose_painting(dri_);
    EXPECT_EQ(value(), std::nullopt);
}

TEST_F(PaintingTest, TheUsersValueIsKept) {
    for (const char* chosen : {"0", "1", ""}) {
        SCOPED_TRACE(chosen);
        g_setenv(variable, chosen, TRUE);
        choose_painting(dri_);
        EXPECT_EQ(value(), chosen);
    }
}

}  // namespace
}  // namespace orrery::gtk
