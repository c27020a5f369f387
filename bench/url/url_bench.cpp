// Parsing speed of the URL parser over every input of urltestdata.json (from
// tests/data/wpt), each against its base when it has one. Reports
// nanoseconds per URL.
//
//   build-bench/bench/url/url_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orrery/url.hpp"

namespace {

using orrery::Url;

struct Case {
    std::string input;
    std::optional<std::string> base;
    std::optional<Url> parsed_base;  // null when there is no base or it fails
};

// JSON strings may hold lone surrogates, which nlohmann::json rejects; the
// URL API would see U+FFFD in their place.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'u' && i + 6 <= text.size()) {
                const unsigned value = std::stoul(text.substr(i + 2, 4), nullptr, 16);
                const bool high = value >= 0xD800 && value <= 0xDBFF;
                const bool low = value >= 0xDC00 && value <= 0xDFFF;
                if (high && i + 12 <= text.size() && text.compare(i + 6, 2, "\\u") == 0) {
                    const unsigned next = std::stoul(text.substr(i + 8, 4), nullptr, 16);
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        out.append(text, i, 12);
                        i += 12;
                        continue;
                    }
                }
                out.append(high || low ? "\\uFFFD" : text.substr(i, 6));
                i += 6;
                continue;
            }
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

const std::vector<Case>* load_cases() {
    static const std::optional<std::vector<Case>> cases = []() -> std::optional<std::vector<Case>> {
        std::ifstream file(VORPEL_TESTDATA_DIR "/wpt/urltestdata.json", std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        std::stringstream text;
        text << file.rdbuf();
        const auto data = nlohmann::json::parse(replace_lone_surrogates(text.str()));
        std::vector<Case> out;
        for (const auto& test : data) {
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
