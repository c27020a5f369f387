// The command bridge holds its one lock for the access check alone, so
// checks are serialised and commands are not. Threads make admitted calls
// that each do a little work after the check; with the lock held for the
// check only, calls per second grow with the threads (up to the machine's
// cores), and with the lock held for the whole call, as a contrast, they do
// not.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "config/access_policy.hpp"
#include "fake_backend.hpp"
#include "orrery/app.hpp"
#include "runtime/state.hpp"

namespace {

using namespace std::chrono_literals;

struct World {
    World() {
        orrery::Context context;
        context.config.identifier = "com.vorpeldovuva.desktop";
        context.access_policy = vorpel::build_access_policy("vorpeldovuva.com")->policy;
        auto built = orrery::detail::BuilderAccess::build(
            orrery::Builder{}, std::move(context),
            std::make_unique<orrery::testing::FakeBackend>(log));
        app = std::move(*built);
    }
    orrery::detail::Bridge& bridge() { return *orrery::detail::BuilderAccess::state(*app).bridge; }

    std::shared_ptr<orrery::testing::FakeBackend::Log> log =
        std::make_shared<orrery::testing::FakeBackend::Log>();
    std::unique_ptr<orrery::App> app;
    std::mutex whole_call;  // the contrast: one lock around check and command
};

World& world() {
    static World instance;
    return instance;
}

// What a small command does after the check: about 2 µs of work that needs
// no lock.
void command_work() {
    const auto until = std::chrono::steady_clock::now() + 2us;
    while (std::chrono::steady_clock::now() < until) benchmark::ClobberMemory();
}

const orrery::PageOrigin& caller() {
    static const orrery::PageOrigin origin =
        orrery::PageOrigin::remote(*orrery::Url::parse("https://api.vorpeldovuva.com/markets"));
    return origin;
}

void BM_CallLockForTheCheckOnly(benchmark::State& state) {
    auto& bridge = world().bridge();
    for (auto _ : state) {
        auto grants = bridge.check("plugin:window|title", "main", "main", caller());
        benchmark::DoNotOptimize(grants);
        command_work();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallLockForTheCheckOnly)->Threads(1)->Threads(2)->UseRealTime();

void BM_CallLockForTheWholeCall(benchmark::State& state) {
    auto& bridge = world().bridge();
    for (auto _ : state) {
        const std::lock_guard lock(world().whole_call);
        auto grants = bridge.check("plugin:window|title", "main", "main", caller());
        benchmark::DoNotOptimize(grants);
        command_work();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallLockForTheWholeCall)->Threads(1)->Threads(2)->UseRealTime();

// The check alone, from one and two threads at once.
void BM_CheckAlone(benchmark::State& state) {
    auto& bridge = world().bridge();
    for (auto _ : state) {
        auto grants = bridge.check("plugin:window|title", "main", "main", caller());
        benchmark::DoNotOptimize(grants);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckAlone)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
