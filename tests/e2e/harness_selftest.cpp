#include <e2e/fixture.hpp>

#include <signal.h>

namespace {

using namespace std::chrono_literals;

class BareWebKit : public e2e::SandboxTest {};

TEST_F(BareWebKit, LoadsProductionPage) {
    site().serve_directory(e2e::hosts().production, fixtures() / "selftest/production");
    auto& program = launch({BARE_WEBKIT_PATH, e2e::https_url(e2e::hosts().production)});
    auto load = site().wait_for_report(e2e::field_is("event", "load"), 30s);
    ASSERT_TRUE(load) << program.errors();
    EXPECT_EQ(load->string("href"), "https://" + e2e::hosts().production + "/");
    auto window = x11().wait_for_window(e2e::WindowQuery::of_pid(program.pid()), 10s);
    ASSERT_TRUE(window) << window.error();
    std::cerr << load->text << "\n" << window->title << " " << window->geometry.width << "x" << window->geometry.height << "\n";
    bool painted = e2e::wait_until([&] {
        auto image = x11().capture(window->id);
        if (!image) return false;
        auto p = image->pixel(image->width / 2, image->height / 2);
        std::cerr << int(p.red) << "," << int(p.green) << "," << int(p.blue) << "\n";
        return p == e2e::Image::Pixel{32, 96, 160};
    }, 8s);
    EXPECT_TRUE(painted);
    screenshot("loaded");
    ASSERT_TRUE(x11().close(window->id));
    auto status = program.wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << *status;
    auto left = e2e::wait_no_stray_processes(5s);
    EXPECT_TRUE(left.empty()) << e2e::describe(left);
    std::cerr << program.errors();
}

}  // namespace
