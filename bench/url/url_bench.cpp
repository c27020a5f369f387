// Parsing speed of the URL parser over every input of urltestdata.json (from
// tests/data/wpt), each against its base when it has one. Reports
// nanoseconds per URL.
//
//   build-bench/bench/url/url_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "orrery/url.hpp"
#include "support/wpt_json.hpp"

namespace {

using orrery::Url;

struct Case {
    std::string input;
    std::optional<std::string> base;
    std::optional<Url> parsed_base;  // null when there is no base or it fails
};

const std::vector<Case>* load_cases() {
    static const std::optional<std::vector<Case>> cases = []() -> std::optional<std::vector<Case>> {
        const auto data =
            vorpel::testing::load_wpt_json(VORPEL_TESTDATA_DIR "/wpt/urltestdata.json");
        if (!data) {
            return std::nullopt;
        }
        std::vector<Case> out;
        for (const auto& test : *data) {
            if (!test.is_object()) {
                continue;
            }
            Case c;
            c.input = test.at("input").get<std::string>();
            if (!test.at("base").is_null()) {
                c.base = test.at("base").get<std::string>();
                if (auto base = Url::parse(*c.base)) {
                    c.parsed_base = std::move(*base);
                }
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return cases ? &*cases : nullptr;
}

// Each input against its already parsed base: the cost of one URL parse.
void BM_ParseUrlTestData(benchmark::State& state) {
    const auto* cases = load_cases();
    if (cases == nullptr) {
        state.SkipWithError("tests/data/wpt/urltestdata.json not found");
        return;
    }
    size_t parsed = 0;
    for (auto _ : state) {
        for (const Case& c : *cases) {
            auto url = Url::parse(c.input, c.parsed_base ? &*c.parsed_base : nullptr);
            parsed += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases->size()));
    state.counters["ns_per_url"] =
        benchmark::Counter(static_cast<double>(state.iterations() * cases->size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
    state.counters["urls"] = static_cast<double>(cases->size());
    benchmark::DoNotOptimize(parsed);
}
BENCHMARK(BM_ParseUrlTestData);

// Each input with its base given as a string, so the base is parsed too, as
// new URL(input, base) does.
void BM_ParseUrlTestDataWithBaseString(benchmark::State& state) {
    const auto* cases = load_cases();
    if (cases == nullptr) {
        state.SkipWithError("tests/data/wpt/urltestdata.json not found");
        return;
    }
    for (auto _ : state) {
        for (const Case& c : *cases) {
            auto url =
                c.base ? Url::parse(c.input, std::string_view(*c.base)) : Url::parse(c.input);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases->size()));
    state.counters["ns_per_url"] =
        benchmark::Counter(static_cast<double>(state.iterations() * cases->size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_ParseUrlTestDataWithBaseString);

// A typical absolute URL with an ASCII host.
void BM_ParseTypicalHttpsUrl(benchmark::State& state) {
    for (auto _ : state) {
        auto url = Url::parse("https://www.example.com/path/to/page.html?query=1&x=y#section");
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_ParseTypicalHttpsUrl);

}  // namespace

BENCHMARK_MAIN();
