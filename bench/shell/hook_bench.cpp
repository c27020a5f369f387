// One call of the shell's page-load hook on the Linux profile: a fresh device
// identity record, the bootstrap script around it, the check that the page may
// receive it, and the hand-over to the web view (a fake one here, which only
// records the script, so the web view's own cost is left out).
#include <benchmark/benchmark.h>

#include <thread>

#include "config/app_context.hpp"
#include "device/hooks.hpp"
#include "fake_backend.hpp"
#include "runtime/state.hpp"

namespace {

using orrery::detail::BuilderAccess;
using orrery::testing::FakeBackend;

struct Harness {
    Harness() {
        auto built = BuilderAccess::build(orrery::Builder{}, *vorpel::build_app_context(),
                                          std::make_unique<FakeBackend>(log));
        app = std::move(*built);
        BuilderAccess::state(*app).ready();
        webview = app->get_webview("main");
    }
    void commit(const char* url) {
        log->windows.at("main").webview_events->on_load_changed(orrery::PageLoadEvent::Started,
                                                                url);
        log->windows.at("main").window->view.evaluated.clear();
    }
    std::shared_ptr<FakeBackend::Log> log = std::make_shared<FakeBackend::Log>();
    std::unique_ptr<orrery::App> app;
    orrery::WebView* webview = nullptr;
};

void run_hook(benchmark::State& state, const char* page) {
    Harness harness;
    harness.commit(page);
    const orrery::PageLoad load{orrery::PageLoadEvent::Finished, *orrery::Url::parse(page)};
    auto& evaluated = harness.log->windows.at("main").window->view.evaluated;
    for (auto _ : state) {
        vorpel::device_page_load_hook(*harness.webview, load);
        evaluated.clear();
    }
}

void BM_PageLoadHook_ProductionPage(benchmark::State& state) {
    run_hook(state, "https://vorpeldovuva.com/markets");
}
BENCHMARK(BM_PageLoadHook_ProductionPage);

void BM_PageLoadHook_ApiHostPage(benchmark::State& state) {
    run_hook(state, "https://api.vorpeldovuva.com/status");
}
BENCHMARK(BM_PageLoadHook_ApiHostPage);

// A page of another origin gets no script; the hook still builds it and the
// check looks at every granted origin before refusing.
void BM_PageLoadHook_ForeignPage(benchmark::State& state) {
    run_hook(state, "https://elsewhere.test/");
}
BENCHMARK(BM_PageLoadHook_ForeignPage);

}  // namespace

BENCHMARK_MAIN();
