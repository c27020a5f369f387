// Cost of UrlPattern::test for the shell's production patterns
// ("https://<host>/*" with search, hash and an empty pathname defaulted to
// "*"), against a URL parsed outside the timed loop and against a string.
// A pattern with a regexp group shows the PCRE2 path, and the last pair
// compares per-call PCRE2 match data with the reused (thread_local) block
// the implementation keeps.
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <string>

#include "orrery/url.hpp"
#include "orrery/url_pattern.hpp"

namespace {

using orrery::Url;
using orrery::UrlPattern;
using orrery::UrlPatternInit;

const char* const kHosts[] = {"vorpeldovuva.com", "www.vorpeldovuva.com", "api.vorpeldovuva.com"};

void default_to_wildcard(std::optional<std::string>& value, bool slash_too = false) {
    if (!value || value->empty() || (slash_too && *value == "/")) {
        value.emplace(1, '*');
    }
}

UrlPattern production_pattern(const std::string& host) {
    UrlPatternInit init = *UrlPattern::parse_constructor_string("https://" + host + "/*");
    default_to_wildcard(init.search);
    default_to_wildcard(init.hash);
    default_to_wildcard(init.pathname, true);
    return *UrlPattern::create(init);
}

// state.range(0): host index; state.range(1): 1 for a matching URL.
void BM_TestParsedUrl(benchmark::State& state) {
    const std::string host = kHosts[state.range(0)];
    const UrlPattern pattern = production_pattern(host);
    const std::string text = state.range(1) != 0
                                 ? "https://" + host + "/app/settings/profile?tab=2#top"
                                 : "https://" + host + ".evil.example/app/settings/profile?tab=2";
    const Url url = *Url::parse(text);
    const bool expected = state.range(1) != 0;
    for (auto _ : state) {
        const bool result = pattern.test(url);
        benchmark::DoNotOptimize(result);
        if (result != expected) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
    state.SetLabel(host + (expected ? " match" : " no match"));
}
BENCHMARK(BM_TestParsedUrl)->ArgsProduct({{0, 1, 2}, {1, 0}});

void BM_TestString(benchmark::State& state) {
    const std::string host = kHosts[state.range(0)];
    const UrlPattern pattern = production_pattern(host);
    const std::string text = state.range(1) != 0
                                 ? "https://" + host + "/app/settings/profile?tab=2#top"
                                 : "https://" + host + ".evil.example/app/settings/profile?tab=2";
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.test(text));
    }
    state.SetLabel(host + (state.range(1) != 0 ? " match" : " no match"));
}
BENCHMARK(BM_TestString)->ArgsProduct({{0, 1, 2}, {1, 0}});

void BM_TestParsedUrlRegexpGroup(benchmark::State& state) {
    const UrlPattern pattern =
        *UrlPattern::create(std::string("https://vorpeldovuva.com/users/:id(\\d+)/*"));
    const Url url = *Url::parse("https://vorpeldovuva.com/users/12345/profile");
    for (auto _ : state) {
        benchmark::DoNotOptimize(pattern.test(url));
    }
}
BENCHMARK(BM_TestParsedUrlRegexpGroup);

void BM_CreateProductionPattern(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(production_pattern("www.vorpeldovuva.com"));
    }
}
BENCHMARK(BM_CreateProductionPattern);

// The same PCRE2 match with match data created and freed on every call
// (state.range(0) == 1) or created once and reused (0).
void BM_Pcre2MatchData(benchmark::State& state) {
    const std::string pattern = "^\\x{2f}users(?:\\x{2f}([0-9]+))(?:\\x{2f}(.*))\\z";
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    const std::string subject = "/users/12345/profile";
    const bool per_call = state.range(0) == 1;
    pcre2_match_data* reused = pcre2_match_data_create_from_pattern(code, nullptr);
    for (auto _ : state) {
        pcre2_match_data* data =
            per_call ? pcre2_match_data_create_from_pattern(code, nullptr) : reused;
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), 0, 0, data, nullptr);
        benchmark::DoNotOptimize(rc);
        if (per_call) {
            pcre2_match_data_free(data);
        }
    }
    pcre2_match_data_free(reused);
    pcre2_code_free(code);
    state.SetLabel(per_call ? "created per call" : "reused");
}
BENCHMARK(BM_Pcre2MatchData)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
