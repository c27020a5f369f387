// Cost of the access check the command bridge runs on every call, of the whole
// decision from an Origin header's text, and of building the policy at start-up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "config/access_policy.hpp"
#include "config/app_context.hpp"
#include "config/permission_catalogue.hpp"

namespace {

constexpr std::string_view host = "vorpeldovuva.com";
constexpr std::string_view title = "plugin:window|title";

struct Shell {
    orrery::AccessPolicy policy;
    orrery::LocalOrigins local;
};

const Shell& shell() {
    static const Shell instance = [] {
        auto setup = vorpel::build_access_policy(host);
        if (!setup) {
            std::cerr << setup.error().message << "\n";
            std::abort();
        }
        orrery::LocalOrigins local;
        local.base_url = *orrery::Url::parse(vorpel::base_address(host));
        return Shell{std::move(setup->policy), std::move(local)};
    }();
    return instance;
}

orrery::PageOrigin classify(std::string_view text) {
    return orrery::classify_page_origin(*orrery::Url::parse(text), shell().local);
}

void run_check(benchmark::State& state, const orrery::PageOrigin& origin, bool expect_admitted) {
    const orrery::AccessPolicy& policy = shell().policy;
    if (orrery::check_access(policy, title, "main", "main", origin).has_value() !=
        expect_admitted) {
        state.SkipWithError("unexpected decision");
        return;
    }
    for (auto _ : state) {
        auto grants = orrery::check_access(policy, title, "main", "main", origin);
        benchmark::DoNotOptimize(grants);
    }
}

// Local content: the first grant fits, no URL-pattern test.
void BM_CheckAccess_LocalGrant1(benchmark::State& state) {
    run_check(state, classify("https://vorpeldovuva.com/markets"), true);
}
BENCHMARK(BM_CheckAccess_LocalGrant1);

// The "api." host: admitted by the fourth grant after three pattern tests.
void BM_CheckAccess_RemoteGrant4(benchmark::State& state) {
    run_check(state, classify("https://api.vorpeldovuva.com/v1/orders?id=7"), true);
}
BENCHMARK(BM_CheckAccess_RemoteGrant4);

// A foreign host: three pattern tests, then refused.
void BM_CheckAccess_RefusedForeign(benchmark::State& state) {
    run_check(state, classify("https://example.org/"), false);
}
BENCHMARK(BM_CheckAccess_RefusedForeign);

// A deeper subdomain that shares the granted hosts' suffix: refused.
void BM_CheckAccess_RefusedSubdomain(benchmark::State& state) {
    run_check(state, classify("https://app.www.vorpeldovuva.com/"), false);
}
BENCHMARK(BM_CheckAccess_RefusedSubdomain);

// The "api." host in a window other than main: three pattern tests, one label
// match, refused.
void BM_CheckAccess_RefusedWindow(benchmark::State& state) {
    const orrery::PageOrigin origin = classify("https://api.vorpeldovuva.com/");
    for (auto _ : state) {
        auto grants = orrery::check_access(shell().policy, title, "settings", "settings", origin);
        benchmark::DoNotOptimize(grants);
    }
}
BENCHMARK(BM_CheckAccess_RefusedWindow);

// An identifier that is not granted: one map lookup.
void BM_CheckAccess_RefusedIdentifier(benchmark::State& state) {
    const orrery::PageOrigin origin = classify("https://vorpeldovuva.com/");
    for (auto _ : state) {
        auto grants =
            orrery::check_access(shell().policy, "plugin:window|close", "main", "main", origin);
        benchmark::DoNotOptimize(grants);
    }
}
BENCHMARK(BM_CheckAccess_RefusedIdentifier);

// What the bridge does per call from the Origin header's text: parse it,
// classify the caller, check the identifier.
void header_to_decision(benchmark::State& state, std::string_view header, bool expect_admitted) {
    const Shell& s = shell();
    for (auto _ : state) {
        auto url = orrery::Url::parse(header);
        if (!url) {
            state.SkipWithError("Origin header does not parse");
            return;
        }
        const orrery::PageOrigin origin = orrery::classify_page_origin(*url, s.local);
        auto grants = orrery::check_access(s.policy, title, "main", "main", origin);
        if (grants.has_value() != expect_admitted) {
            state.SkipWithError("unexpected decision");
            return;
        }
        benchmark::DoNotOptimize(grants);
    }
}

void BM_OriginHeader_Local(benchmark::State& state) {
    header_to_decision(state, "https://vorpeldovuva.com", true);
}
BENCHMARK(BM_OriginHeader_Local);

void BM_OriginHeader_ApiHost(benchmark::State& state) {
    header_to_decision(state, "https://api.vorpeldovuva.com", true);
}
BENCHMARK(BM_OriginHeader_ApiHost);

void BM_OriginHeader_Foreign(benchmark::State& state) {
    header_to_decision(state, "https://app.www.vorpeldovuva.com", false);
}
BENCHMARK(BM_OriginHeader_Foreign);

// Start-up: the catalogue, and the policy with its 276 URL patterns and 368
// label patterns.
void BM_BuildAccessPolicy(benchmark::State& state) {
    for (auto _ : state) {
        auto setup = vorpel::build_access_policy(host);
        if (!setup) {
            state.SkipWithError("policy does not build");
            return;
        }
        benchmark::DoNotOptimize(setup);
    }
    state.SetLabel("276 URL patterns, 368 label patterns");
}
BENCHMARK(BM_BuildAccessPolicy)->Unit(benchmark::kMillisecond);

// The parts of building the policy: the catalogue alone, and one origin
// pattern (the policy compiles 276 of them).
void BM_BuildPermissionCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        auto catalogue = vorpel::build_permission_catalogue();
        benchmark::DoNotOptimize(catalogue);
    }
}
BENCHMARK(BM_BuildPermissionCatalogue)->Unit(benchmark::kMicrosecond);

void BM_CompileOriginPattern(benchmark::State& state) {
    for (auto _ : state) {
        auto pattern = orrery::OriginPattern::compile("https://api.vorpeldovuva.com/*");
        if (!pattern) {
            state.SkipWithError("pattern does not compile");
            return;
        }
        benchmark::DoNotOptimize(pattern);
    }
}
BENCHMARK(BM_CompileOriginPattern)->Unit(benchmark::kMicrosecond);

// The whole application context, policy included.
void BM_BuildAppContext(benchmark::State& state) {
    for (auto _ : state) {
        auto context = vorpel::build_app_context();
        if (!context) {
            state.SkipWithError("context does not build");
            return;
        }
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
