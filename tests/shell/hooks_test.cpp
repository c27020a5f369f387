#include "device/hooks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "config/app_context.hpp"
#include "device/bootstrap_script.hpp"
#include "fake_backend.hpp"
#include "runtime/state.hpp"

namespace vorpel {
namespace {

using orrery::detail::BuilderAccess;
using orrery::testing::FakeBackend;

class DeviceHooks : public ::testing::Test {
  protected:
    void start(orrery::Context context) {
        orrery::Builder builder;
        builder.setup(device_setup_hook);
        builder.on_page_load(device_page_load_hook);
        auto built = BuilderAccess::build(std::move(builder), std::move(context),
                                          std::make_unique<FakeBackend>(log));
        ASSERT_TRUE(built.has_value()) << built.error().message;
        app = std::move(*built);
        BuilderAccess::state(*app).ready();
    }
    void start() {
        auto context = build_app_context(ContextSettings{.production_host = "vorpeldovuva.com"});
        ASSERT_TRUE(context.has_value()) << context.error().message;
        start(std::move(*context));
    }
    void load(std::string_view uri) {
        auto* events = log->windows.at("main").webview_events;
        events->on_load_changed(orrery::PageLoadEvent::Started, uri);
        events->on_load_changed(orrery::PageLoadEvent::Finished, uri);
    }
    std::vector<std::string>& scripts() { return log->windows.at("main").window->view.evaluated; }

    std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
    std::unique_ptr<orrery::App> app;
};

TEST_F(DeviceHooks, TheFirstProductionPageGetsThreeScriptsAndLaterPagesTwo) {
    start();
    EXPECT_EQ(log->windows.at("main").start_url, "https://vorpeldovuva.com/");
    EXPECT_TRUE(scripts().empty());  // the setup hook's script is held

    load("https://vorpeldovuva.com/");
    EXPECT_EQ(scripts().size(), 3u);
    load("https://www.vorpeldovuva.com/markets?x=1#top");
    EXPECT_EQ(scripts().size(), 5u);
    load("https://api.vorpeldovuva.com/status");
    EXPECT_EQ(scripts().size(), 7u);
    for (const std::string& script : scripts()) {
        EXPECT_EQ(script, device_bootstrap_script());
    }
}

TEST_F(DeviceHooks, PagesOfOtherOriginsGetNoRecord) {
    start();
    // The first page is foreign: the held setup script is refused too.
    load("https://elsewhere.test/");
    for (const char* page :
         {"http://vorpeldovuva.com/", "https://vorpeldovuva.com:8443/",
          "https://app.www.vorpeldovuva.com/", "https://vorpeldovuva.com.evil.test/",
          "https://evil.test/?https://vorpeldovuva.com/", "about:blank", "data:text/html,x"}) {
        load(page);
        EXPECT_TRUE(scripts().empty()) << page;
    }
    load("https://vorpeldovuva.com/back");
    EXPECT_EQ(scripts().size(), 2u);
}

TEST_F(DeviceHooks, TrustIsJudgedByThePolicy) {
    start();
    struct Case {
        const char* url;
        bool trusted;
    };
    for (const Case& c :
         {Case{"https://vorpeldovuva.com/any/path", true},
          Case{"https://user:pw@vorpeldovuva.com/", true}, Case{"https://VORPELDOVUVA.com/", true},
          Case{"https://www.vorpeldovuva.com/", true}, Case{"https://api.vorpeldovuva.com/", true},
          Case{"https://www.vorpeldovuva.com:444/", false}, Case{"wss://vorpeldovuva.com/", false},
          Case{"orrery://localhost/index.html", true}, Case{"https://elsewhere.test/", false}}) {
        auto url = orrery::Url::parse(c.url);
        ASSERT_TRUE(url.has_value()) << c.url;
        EXPECT_EQ(page_receives_device_identity(*app, *url), c.trusted) << c.url;
    }
}

TEST_F(DeviceHooks, SetupHookDoesNothingWithoutAWebViewWindowLabelledMain) {
    auto context = build_app_context(ContextSettings{.production_host = "vorpeldovuva.com"});
    ASSERT_TRUE(context.has_value());
    context->config.app.windows.front().label = "other";
    start(std::move(*context));
    auto* events = log->windows.at("other").webview_events;
    events->on_load_changed(orrery::PageLoadEvent::Started, "https://vorpeldovuva.com/");
    // Only the page-load hook's script: the setup hook found no "main".
    EXPECT_EQ(log->windows.at("other").window->view.evaluated.size(), 1u);
}

}  // namespace
}  // namespace vorpel
