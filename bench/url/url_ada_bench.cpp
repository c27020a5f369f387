// The URL parser and URL Pattern matching side by side with ada, a fast WHATWG
// URL library in C++, in one process and on the same inputs:
//
//   - parsing every input of urltestdata.json (tests/data/wpt), each against
//     its base when it has one, and 10,000 realistic URLs made from a fixed
//     seed, with orrery::Url::parse, ada::parse<ada::url_aggregator> and
//     ada::parse<ada::url>;
//   - URL Pattern test() of three origin patterns built as the access
//     policy's origin patterns are, on the realistic URLs, with orrery's
//     UrlPattern and ada::url_pattern (std::regex provider).
//
// At the end it prints a table of nanoseconds per URL (the median when run
// with --benchmark_repetitions) and the ratios orrery / ada. ada is built from
// ../shared/third_party/ada when that folder exists; without it the ada
// benchmarks skip with a message and no ratio is printed.
//
//   build-bench/bench/url/url_ada_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orrery/url.hpp"
#include "orrery/url_pattern.hpp"
#include "support/wpt_json.hpp"

#if VORPEL_HAVE_ADA
#include "ada.h"
#endif

namespace {

using orrery::Url;
using orrery::UrlPattern;
using orrery::UrlPatternInit;

// Times two URL parsers and two URL Pattern implementations on shared, cached inputs and prints a
// table of nanoseconds per URL with the ratios between them. The inputs are a conformance data set
// and generated URLs, each built on first use and then reused by the benchmarks.
// register_benchmarks stores, under each benchmark's name, the table row and column it belongs to,
// and each timed function publishes a counter named ns_per_url. SummaryReporter collects that
// counter by name while the benchmarks run, so registration must come before the run and the
// summary after it.
constexpr const char* kAdaMissing = "ada not found: ../shared/third_party/ada is absent";

// ---------------------------------------------------------------------------
// Inputs.

struct Case {
    // Passed to the parsers as read, including inputs that are meant to fail.
    std::string input;
    std::optional<std::string> base;  // a base that parses, or none
};

// Loaded and parsed once, on the first call. An unreadable file gives an empty list, which the
// callers must check for and which stays empty for the rest of the process.
const std::vector<Case>& urltestdata() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> out;
        const auto data =
            vorpel::testing::load_wpt_json(VORPEL_TESTDATA_DIR "/wpt/urltestdata.json");
        if (!data) {
            return out;
        }
        for (const auto& test : *data) {
            // Entries that are not objects hold no test case.
            if (!test.is_object()) {
                continue;
            }
            Case c;
            c.input = test.at("input").get<std::string>();
            if (!test.at("base").is_null()) {
                std::string base = test.at("base").get<std::string>();
                // Only a base that orrery parses is kept, so later code may dereference its parse
                // result unchecked. An input whose base is refused stays in the set and is
                // measured without a base.
                if (Url::parse(base)) {
                    c.base = std::move(base);
                }
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return cases;
}

// A small deterministic generator: std::mt19937's sequence is fixed by the
// standard, and the helpers below use no library distribution, so the set is
// the same with every standard library.
class Generator {
  public:
    // The seed and the sequence of calls decide the whole set: an extra draw anywhere shifts what
    // later calls return.
    explicit Generator(uint32_t seed) : engine_(seed) {}
    // Gives 0 to n - 1, so n must not be 0. The remainder favours small values very slightly,
    // which does not matter for test data.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
    // True for draws 0 to percent - 1 out of 0 to 99: chance(30) accepts 0 to 29. It uses up one
    // draw whatever the outcome.
    bool chance(uint32_t percent) { return below(100) < percent; }
    template <size_t N>
    const char* pick(const char* const (&items)[N]) {
        // N is deduced from the array, so a list can grow without a count to update, though the
        // same draw may then pick another entry.
        return items[below(N)];
    }

  private:
    std::mt19937 engine_;
};

// Used for path segments and for fragments alike.
const char* const kWords[] = {
    "app",     "api",     "docs",   "account", "settings", "search",  "products", "item",
    "users",   "profile", "images", "static",  "blog",     "news",    "2024",     "archive",
    "v1",      "v2",      "login",  "cart",    "checkout", "help",    "about",    "index",
    "assets",  "js",      "css",    "media",   "video",    "feed",    "shop",     "category",
    "reports", "billing", "team",   "events",  "download", "release", "notes",    "files"};
const char* const kDomains[] = {"example", "shopping", "newsroom", "mail",    "cloud-host",
                                "photos",  "maps",     "wiki",     "weather", "travel-guide",
                                "banking", "forum",    "video",    "cdn",     "status-page"};
const char* const kTlds[] = {"com", "org", "net", "io", "de", "co.uk", "fr", "jp", "app", "dev"};
const char* const kSubdomains[] = {"www", "m", "api", "static", "mail", "blog", "shop", "eu"};
// UTF-8 bytes written as escapes. Two literals are split because a hex escape takes in every hex
// digit that follows: without the break, the "c" of "cher" and the final "e" would become part of
// the escape.
const char* const kIdnLabels[] = {
    "b\xC3\xBC"
    "cher",            // bücher
    "m\xC3\xBCnchen",  // münchen
    "stra\xC3\x9F"
    "e",                                                 // straße
    "caf\xC3\xA9",                                       // café
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",              // 日本語
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80",  // пример
    "\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",  // ελλάδα
    "K\xC3\xB6ln",                                       // Köln
    "xn--bcher-kva",                                     // an IDN already in ASCII form
};
// Serves two purposes: hosts for some of the generated URLs and the hosts of the patterns tested
// against them. Changing it changes both the inputs and the expected number of matches.
const char* const kPolicyHosts[] = {"vorpeldovuva.com", "www.vorpeldovuva.com",
                                    "api.vorpeldovuva.com"};
const char* const kQueryKeys[] = {"q",          "page",       "id",      "sort",   "lang", "ref",
                                  "utm_source", "utm_medium", "session", "filter", "limit"};
// Mixes values that are already percent-encoded with one holding a raw space, which the parser has
// to encode.
const char* const kQueryValues[] = {"1",         "42",         "en-US",     "desc",
                                    "red+shoes", "a%20b",      "caf%C3%A9", "true",
                                    "x y",       "2024-05-01", "news",      "%2Fpath%2F"};

// The bound is exclusive, so 256 gives 0 to 255, the range of an IPv4 part.
std::string number(Generator& g, uint32_t below) { return std::to_string(g.below(below)); }

std::string realistic_host(Generator& g) {
    // One draw picks the kind: 0 to 14 a policy host (15%), 15 to 24 an internationalised name
    // (10%), 25 to 28 an IPv4 address (4%), and the remaining 71% an ordinary name. The thresholds
    // are cumulative, so moving one resizes its neighbour as well.
    const uint32_t kind = g.below(100);
    if (kind < 15) {
        return g.pick(kPolicyHosts);
    }
    if (kind < 25) {
        std::string host = g.chance(30) ? std::string(g.pick(kSubdomains)) + "." : "";
        return host + g.pick(kIdnLabels) + "." + g.pick(kTlds);
    }
    if (kind < 29) {
        return "192.168." + number(g, 256) + "." + number(g, 256);
    }
    std::string host;
    if (g.chance(60)) {
        host += g.pick(kSubdomains);
        host += '.';
    }
    host += g.pick(kDomains);
    host += '.';
    host += g.pick(kTlds);
    // In 8% of the ordinary names about half of the letters become capitals, so that the parser
    // has to lower them again.
    if (g.chance(8)) {
        for (char& c : host) {
            if (c >= 'a' && c <= 'z' && g.chance(50)) {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
    }
    return host;
}

std::string realistic_segment(Generator& g) {
    // Cumulative thresholds again: 55% plain words, 15% numbers, 8% hex ids, 6% file names, 5%
    // with an encoded space, 3% with a raw space, 3% non-ASCII, 2% "..", and the last 3% two words
    // joined by a hyphen.
    const uint32_t kind = g.below(100);
    if (kind < 55) {
        return g.pick(kWords);
    }
    if (kind < 70) {
        return number(g, 100000);
    }
    if (kind < 78) {
        static const char kHex[] = "0123456789abcdef";
        std::string id;
        // Twelve separate draws, one for each digit.
        for (int i = 0; i < 12; ++i) {
            id.push_back(kHex[g.below(16)]);
        }
        return id;
    }
    if (kind < 84) {
        return std::string(g.pick(kWords)) + "." + (g.chance(50) ? "html" : "json");
    }
    if (kind < 89) {
        return std::string(g.pick(kWords)) + "%20" + g.pick(kWords);
    }
    if (kind < 92) {
        return std::string(g.pick(kWords)) + " " + g.pick(kWords);  // needs encoding
    }
    if (kind < 95) {
        return "r\xC3\xA9sum\xC3\xA9";  // résumé, needs encoding
    }
    if (kind < 97) {
        // A parent segment makes the parser drop the segment before it, if there is one, instead
        // of just copying the path.
        return "..";
    }
    return std::string(g.pick(kWords)) + "-" + g.pick(kWords);
}

std::vector<std::string> realistic_urls() {
    // The fixed seed keeps the figures of different runs comparable; another seed gives another
    // set and another number of matches.
    Generator g(20251216);
    std::vector<std::string> urls;
    urls.reserve(10000);
    while (urls.size() < 10000) {
        // The policy patterns ask for https, so of the 15% of URLs with a policy host about 85%
        // can match: roughly 0.15 * 0.85 = 12.75% of the set, before ports are considered.
        std::string url = g.chance(85) ? "https://" : "http://";
        if (g.chance(1)) {
            url += "user:secret@";
        }
        url += realistic_host(g);
        if (g.chance(10)) {
            // 443 and 80 are the default ports of https and http. The parser drops them when they
            // go with their own scheme and keeps the others.
            const char* const kPorts[] = {"8080", "8443", "3000", "443", "80", "9000"};
            url += ':';
            url += g.pick(kPorts);
        }
        // 0 to 6 segments.
        const uint32_t segments = g.below(7);
        for (uint32_t i = 0; i < segments; ++i) {
            url += '/';
            url += realistic_segment(g);
        }
        // A URL without segments gets its "/" without a draw, because the condition stops at its
        // first half; the others get a trailing slash in 15% of cases.
        if (segments == 0 || g.chance(15)) {
            url += '/';
        }
        if (g.chance(50)) {
            // 1 to 5 parameters; the keys are drawn independently, so one may occur twice.
            const uint32_t params = 1 + g.below(5);
            for (uint32_t i = 0; i < params; ++i) {
                url += i == 0 ? '?' : '&';
                url += g.pick(kQueryKeys);
                url += '=';
                url += g.pick(kQueryValues);
            }
        }
        if (g.chance(10)) {
            url += '#';
            url += g.pick(kWords);
        }
        urls.push_back(std::move(url));
    }
    return urls;
}

// Built on the first call and then shared, so each benchmark reads the same strings in the same
// order. The callers fetch it before their timed loop, which keeps the generation out of the
// figures.
const std::vector<std::string>& realistic() {
    static const std::vector<std::string> urls = realistic_urls();
    return urls;
}

// ns per URL as a counter, so the summary can read it from any run.
void count_urls(benchmark::State& state, size_t per_iteration) {
    // per_iteration is the number of URLs in one pass over the input, not the number that parsed
    // or matched.
    const auto total = static_cast<double>(state.iterations() * per_iteration);
    state.SetItemsProcessed(static_cast<int64_t>(total));
    // A rate divides the total by the elapsed time, and inverting it gives seconds per URL. With
    // 10,000 URLs in a pass of 2 ms that is 0.002 / 10,000 = 2e-7, which the summary multiplies by
    // 1e9 to show 200 ns.
    state.counters["ns_per_url"] =
        benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

// ---------------------------------------------------------------------------
// Parsing.

void BM_OrreryUrlTestData(benchmark::State& state) {
    const auto& cases = urltestdata();
    if (cases.empty()) {
        state.SkipWithError("tests/data/wpt/urltestdata.json not found");
        return;
    }
    // The bases are parsed ahead of the loop, so only the parsing of the inputs is timed. The list
    // runs parallel to cases, with an empty entry where there is no base.
    std::vector<std::optional<Url>> bases;
    for (const Case& c : cases) {
        bases.push_back(c.base ? std::optional(*Url::parse(*c.base)) : std::nullopt);
    }
    size_t ok = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < cases.size(); ++i) {
            // Failed parses are timed as well, since refusing an input is part of a parser's work.
            auto url = Url::parse(cases[i].input, bases[i] ? &*bases[i] : nullptr);
            ok += url.has_value();
            // Keeps the compiler from dropping a parse whose result is otherwise hardly used.
            benchmark::DoNotOptimize(url);
        }
    }
    benchmark::DoNotOptimize(ok);
    count_urls(state, cases.size());
}

void BM_OrreryRealistic(benchmark::State& state) {
    const auto& urls = realistic();
    size_t ok = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            auto url = Url::parse(text);
            ok += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    // URLs accepted in one pass. Comparing this counter between the implementations shows whether
    // they accept equally many of the inputs.
    state.counters["parsed"] = static_cast<double>(ok) / static_cast<double>(state.iterations());
    count_urls(state, urls.size());
}

#if VORPEL_HAVE_ADA
// The counterpart of BM_OrreryUrlTestData, instantiated for both of ada's URL types. The loop has
// to keep the same shape as that one, or the ratio would compare different work.
template <typename AdaUrl>
void BM_AdaUrlTestData(benchmark::State& state) {
    const auto& cases = urltestdata();
    if (cases.empty()) {
        state.SkipWithError("tests/data/wpt/urltestdata.json not found");
        return;
    }
    std::vector<std::optional<AdaUrl>> bases;
    for (const Case& c : cases) {
        std::optional<AdaUrl> base;
        if (c.base) {
            // The base is parsed by ada into its own type. If ada refuses a base that orrery
            // accepted, that input is measured without a base.
            if (auto parsed = ada::parse<AdaUrl>(*c.base)) {
                base = std::move(*parsed);
            }
        }
        bases.push_back(std::move(base));
    }
    size_t ok = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < cases.size(); ++i) {
            auto url = ada::parse<AdaUrl>(cases[i].input, bases[i] ? &*bases[i] : nullptr);
            ok += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    benchmark::DoNotOptimize(ok);
    count_urls(state, cases.size());
}

// Mirrors BM_OrreryRealistic over the same strings, including its counter of parsed URLs.
template <typename AdaUrl>
void BM_AdaRealistic(benchmark::State& state) {
    const auto& urls = realistic();
    size_t ok = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            auto url = ada::parse<AdaUrl>(text);
            ok += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    state.counters["parsed"] = static_cast<double>(ok) / static_cast<double>(state.iterations());
    count_urls(state, urls.size());
}
#else
// Stands in for the ada benchmarks when the library is absent. Its run is marked as an error, so
// the reporter leaves it out of the summary.
void BM_AdaMissing(benchmark::State& state) { state.SkipWithError(kAdaMissing); }
#endif

// ---------------------------------------------------------------------------
// URL Pattern.

// An origin pattern as the access policy builds one from "https://<host>/*":
// a missing or empty search and hash, and a missing, empty or "/" pathname,
// become "*".
UrlPatternInit policy_init(const std::string& host) {
    // Dereferenced unchecked: the hosts from kPolicyHosts must form a valid pattern string.
    UrlPatternInit init = *UrlPattern::parse_constructor_string("https://" + host + "/*");
    const auto wildcard = [](std::optional<std::string>& value, bool slash_too) {
        if (!value || value->empty() || (slash_too && *value == "/")) {
            value.emplace("*");
        }
    };
    wildcard(init.search, false);
    wildcard(init.hash, false);
    wildcard(init.pathname, true);
    return init;
}

std::vector<UrlPattern> orrery_patterns() {
    std::vector<UrlPattern> patterns;
    for (const char* host : kPolicyHosts) {
        // Also unchecked, so a host whose pattern cannot be created must not be added to the list.
        patterns.push_back(*UrlPattern::create(policy_init(host)));
    }
    return patterns;
}

// How many realistic URLs some policy pattern matches, from orrery's
// test(string); the other URL Pattern benchmarks must agree.
size_t expected_matches() {
    // Counted once, on the first call. That call comes from report_matches, after a timed loop has
    // ended, so the extra pass is not part of any figure.
    static const size_t matches = [] {
        const auto patterns = orrery_patterns();
        size_t n = 0;
        for (const std::string& text : realistic()) {
            for (const UrlPattern& p : patterns) {
                // An error from test() counts as no match.
                if (p.test(text).value_or(false)) {
                    ++n;
                    // A URL counts once, however many patterns would match it. The timed loops
                    // stop at the first match too, so the order of the patterns affects their time
                    // but not the count.
                    break;
                }
            }
        }
        return n;
    }();
    return matches;
}

void report_matches(benchmark::State& state, size_t matched) {
    // Each iteration does the same work, so the division is exact: 5 iterations with 1,200 matches
    // each give 6,000 / 5 = 1,200.
    const size_t per_iteration = matched / static_cast<size_t>(state.iterations());
    state.counters["matched"] = static_cast<double>(per_iteration);
    // Implementations that disagree on the matches have not done the same work. The run is then
    // marked as an error, and ReportRuns keeps its time out of the table.
    if (per_iteration != expected_matches()) {
        state.SkipWithError("matched a different number of URLs than orrery's test(string)");
    }
    count_urls(state, realistic().size());
}

// test() with the URL as a string, as URLPattern.test(string) takes it.
void BM_OrreryPatternTestString(benchmark::State& state) {
    // Compiled before the loop, so building the patterns is not timed.
    const auto patterns = orrery_patterns();
    const auto& urls = realistic();
    size_t matched = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            for (const UrlPattern& p : patterns) {
                if (p.test(text).value_or(false)) {
                    ++matched;
                    break;
                }
            }
        }
    }
    report_matches(state, matched);
}

// The access check's way: parse once, then test the parsed URL against each
// pattern.
void BM_OrreryPatternParseThenTestUrl(benchmark::State& state) {
    const auto patterns = orrery_patterns();
    const auto& urls = realistic();
    size_t matched = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            // Parsing happens inside the timed loop on purpose: the figure covers one parse plus
            // up to three tests.
            const auto url = Url::parse(text);
            if (!url) {
                // A URL that does not parse matches nothing, in line with the string version,
                // where an error counts as no match.
                continue;
            }
            for (const UrlPattern& p : patterns) {
                if (p.test(*url)) {
                    ++matched;
                    break;
                }
            }
        }
    }
    report_matches(state, matched);
}

#if VORPEL_HAVE_ADA
using AdaPattern = ada::url_pattern<ada::url_pattern_regex::std_regex_provider>;

// Copies the components of policy_init one by one, so that ada compiles the same patterns as
// orrery instead of its own reading of a pattern string. A component left out here would make the
// two sets differ.
std::vector<AdaPattern> ada_patterns() {
    std::vector<AdaPattern> patterns;
    for (const char* host : kPolicyHosts) {
        const UrlPatternInit from = policy_init(host);
        ada::url_pattern_init init;
        init.protocol = from.protocol;
        init.username = from.username;
        init.password = from.password;
        init.hostname = from.hostname;
        init.port = from.port;
        init.pathname = from.pathname;
        init.search = from.search;
        init.hash = from.hash;
        auto parsed =
            ada::parse_url_pattern<ada::url_pattern_regex::std_regex_provider>(std::move(init));
        if (!parsed) {
            // One refused pattern empties the whole result: matching against fewer patterns would
            // be less work and not comparable. The caller takes an empty list as failure.
            return {};
        }
        patterns.push_back(std::move(*parsed));
    }
    return patterns;
}

void BM_AdaPatternTestString(benchmark::State& state) {
    auto patterns = ada_patterns();
    if (patterns.empty()) {
        state.SkipWithError("ada::parse_url_pattern refused a policy pattern");
        return;
    }
    const auto& urls = realistic();
    size_t matched = 0;
    for (auto _ : state) {
        for (const std::string& text : urls) {
            for (AdaPattern& p : patterns) {
                const auto result = p.test(std::string_view(text));
                // The outer result says whether the test could be carried out, the inner one
                // whether it matched; an error counts as no match, as in the orrery loops.
                if (result && *result) {
                    ++matched;
                    break;
                }
            }
        }
    }
    report_matches(state, matched);
}
#endif

// ---------------------------------------------------------------------------
// Registration and the summary.

constexpr const char* kOrrery = "orrery";
// The label is also the key that print_summary looks a column up by. The results of
// ada::url_pattern are filed under it as well.
constexpr const char* kAggregator = "ada::url_aggregator";
constexpr const char* kAdaUrl = "ada::url";

// Where a figure goes in the table: set is the row, implementation the column.
struct Entry {
    const char* set;
    const char* implementation;
    // Used for ada's pattern test, whose one figure is compared with both of orrery's ways of
    // matching.
    const char* also_set = nullptr;  // a second row the figure belongs to
};

// Benchmark name -> what it measures, for the summary.
std::map<std::string, Entry>& entries() {
    // A local static, so it exists by the time of the first add and is shared with the reporter.
    static std::map<std::string, Entry> map;
    return map;
}

// The name links the two halves: the reporter finds the entry by the name the library reports, so
// both must be registered under the same string. The unit affects the console output only, since
// the summary uses the counter.
void add(const std::string& name, Entry entry, void (*fn)(benchmark::State&)) {
    entries()[name] = entry;
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
}

// The set names must be spelled alike for orrery and ada, because the summary joins their figures
// into one row by comparing these strings.
void register_benchmarks() {
    add("parse/urltestdata/orrery", {"urltestdata", kOrrery}, BM_OrreryUrlTestData);
    add("parse/realistic/orrery", {"realistic", kOrrery}, BM_OrreryRealistic);
    add("pattern/test(string)/orrery", {"pattern test(string)", kOrrery},
        BM_OrreryPatternTestString);
    add("pattern/parse+test(Url)/orrery", {"pattern parse+test(Url)", kOrrery},
        BM_OrreryPatternParseThenTestUrl);
#if VORPEL_HAVE_ADA
    add("parse/urltestdata/ada::url_aggregator", {"urltestdata", kAggregator},
        BM_AdaUrlTestData<ada::url_aggregator>);
    add("parse/urltestdata/ada::url", {"urltestdata", kAdaUrl}, BM_AdaUrlTestData<ada::url>);
    add("parse/realistic/ada::url_aggregator", {"realistic", kAggregator},
        BM_AdaRealistic<ada::url_aggregator>);
    add("parse/realistic/ada::url", {"realistic", kAdaUrl}, BM_AdaRealistic<ada::url>);
    add("pattern/test(string)/ada::url_pattern",
        {"pattern test(string)", kAggregator, "pattern parse+test(Url)"}, BM_AdaPatternTestString);
#else
    // The empty labels never show up in the table, since this benchmark fails without setting the
    // counter.
    add("ada", {"", ""}, BM_AdaMissing);
#endif
}

// The console output, plus ns per URL of each benchmark (its median when
// there are repetitions) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    // Called as results come in, possibly several times for one benchmark, so ns_ and medians_
    // carry the state from call to call.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const auto counter = run.counters.find("ns_per_url");
            if (counter == run.counters.end()) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // A median is always stored; a single run only while no median is known for that name.
            // With 10 repetitions the single runs overwrite one another until the median replaces
            // them. Other aggregates, such as the mean or the deviation, are ignored.
            if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name))) {
                ns_[name] = counter->second.value * 1e9;  // the counter is in seconds
            }
            if (median) {
                medians_.insert(name);
            }
        }
    }

    void print_summary() const {
        // Regroups the flat list by row and then by column. The maps are ordered, so rows come out
        // alphabetically and not in the order of registration.
        std::map<std::string, std::map<std::string, double>> by_set;
        for (const auto& [name, ns] : ns_) {
            const auto entry = entries().find(name);
            if (entry != entries().end()) {
                by_set[entry->second.set][entry->second.implementation] = ns;
                if (entry->second.also_set != nullptr) {
                    // Files the same figure under a second row without measuring it again.
                    by_set[entry->second.also_set][entry->second.implementation] = ns;
                }
            }
        }
        std::printf("\nns per URL (%s); ratio = orrery / ada\n",
                    medians_.empty() ? "one run" : "median of the repetitions");
        std::printf("%-24s %10s %20s %10s %18s %10s\n", "set", kOrrery, kAggregator, kAdaUrl,
                    "vs aggregator", "vs url");
        for (const auto& [set, times] : by_set) {
            const auto get = [&times](const char* impl) -> std::optional<double> {
                // A column is missing when its benchmark was filtered out, failed or was not built
                // in; it then shows as "-".
                const auto it = times.find(impl);
                return it == times.end() ? std::nullopt : std::optional(it->second);
            };
            const auto orrery = get(kOrrery);
            const auto aggregator = get(kAggregator);
            const auto url = get(kAdaUrl);
            const auto cell = [](std::optional<double> v) {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "%.1f", v.value_or(0));
                return v ? std::string(buffer) : std::string("-");
            };
            // Below 1 means that orrery is faster: 150 ns against 300 ns prints 0.50x. Without
            // both figures there is no ratio.
            const auto ratio = [&orrery](std::optional<double> v) {
                char buffer[32];
                if (!orrery || !v) {
                    return std::string("-");
                }
                std::snprintf(buffer, sizeof buffer, "%.2fx", *orrery / *v);
                return std::string(buffer);
            };
            std::printf("%-24s %10s %20s %10s %18s %10s\n", set.c_str(), cell(orrery).c_str(),
                        cell(aggregator).c_str(), cell(url).c_str(), ratio(aggregator).c_str(),
                        ratio(url).c_str());
        }
        std::printf(
            "(pattern rows: URLs checked against the three policy patterns until one matches; "
            "the ada::url_aggregator column is ada::url_pattern's test() of the string in both "
            "rows)\n");
#if !VORPEL_HAVE_ADA
        std::printf("%s: no ratios\n", kAdaMissing);
#endif
    }

  private:
    std::map<std::string, double> ns_;
    // Names whose stored figure is a median. If this stays empty, the table's heading says "one
    // run".
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv, so whatever remains is unknown and ends the
    // program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Registered here and not by the BENCHMARK macro, so that add can record the summary entry
    // together with each benchmark.
    register_benchmarks();
    SummaryReporter reporter;
    // The reporter replaces the default console output but still prints it through its base class,
    // so the usual report comes before the summary.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
    return 0;
}
