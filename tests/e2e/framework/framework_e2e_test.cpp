// The framework on its own, through a small application with content in its
// asset table (framework_app.cpp): what any application built on it gets.
#include <e2e/fixture.hpp>

#ifndef FRAMEWORK_APP_PATH
#error "FRAMEWORK_APP_PATH must be defined by the build"
#endif

namespace {

using namespace std::chrono_literals;
using e2e::hosts;
using e2e::Report;

class Framework : public e2e::SandboxTest {};

// The content scheme serves the asset table, and its origin is the
// application's own: the guarded script that only local pages get arrives.
// An address of that origin the table does not hold fails to load, and the
// page that asked for it stays.
TEST_F(Framework, TheAssetTableIsServedAsTheApplicationsOwnContent) {
    e2e::Process& app =
        launch({FRAMEWORK_APP_PATH, e2e::https_url(hosts().production, "/__report")});
    auto load = site().wait_for_report(e2e::field_is("kind", "load"), 60s);
    ASSERT_TRUE(load) << app.errors();
    EXPECT_EQ(load->string("href"), "orrery://localhost/index.html");
    EXPECT_EQ(load->origin, "orrery://localhost");

    // After the failed navigation the page is still there, twice over, and
    // it has received the script that only local pages get. (A page this
    // small can have loaded before the script made at its commit arrives, so
    // the load report may not show it yet.)
    ASSERT_TRUE(site().wait_for_report(e2e::field_is("kind", "going"), 10s));
    site().wait_for_report(e2e::field_is("kind", "alive"), 10s, site().report_count());
    auto alive = site().wait_for_report(e2e::field_is("kind", "alive"), 10s, site().report_count());
    ASSERT_TRUE(alive) << app.errors();
    EXPECT_EQ(alive->string("href"), "orrery://localhost/index.html");
    EXPECT_EQ(alive->json.at("local"), true);
    EXPECT_TRUE(app.running());
}

}  // namespace
