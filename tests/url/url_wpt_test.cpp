// Conformance of the URL parser with the web-platform-tests data in
// tests/data/wpt: urltestdata.json, toascii.json, IdnaTestV2.json and
// the UTF-8 cases of percent-encoding.json. Each test prints one summary line
// ("wpt <file>: passed/total passed") and the input of every failing case.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "orrery/url.hpp"
#include "support/wpt_json.hpp"

namespace {

using nlohmann::json;
using orrery::Url;

const std::filesystem::path kDataDir = std::filesystem::path(VORPEL_TESTDATA_DIR) / "wpt";

// Loads a data file, or returns null when it is absent.
std::optional<json> load(const std::string& name) {
    return vorpel::testing::load_wpt_json(kDataDir / name);
}

// The data is part of the source tree, so a missing file is a failure.
#define LOAD_OR_FAIL(var, name)                                                   \
    auto var##_loaded = load(name);                                               \
    if (!var##_loaded) {                                                          \
        GTEST_FAIL() << "web-platform-tests data missing: " << (kDataDir / name); \
    }                                                                             \
    const json& var = *var##_loaded

// Counts cases and remembers the failing ones, then prints the summary line.
class Tally {
  public:
    explicit Tally(std::string file) : file_(std::move(file)) {}

    void record(bool passed, const std::string& input, const std::string& why) {
        ++total_;
        if (passed) {
            ++passed_;
        } else {
            failures_.push_back(input + "  [" + why + "]");
        }
    }

    void report() const {
        std::cout << "wpt " << file_ << ": " << passed_ << "/" << total_ << " passed\n";
        for (const auto& failure : failures_) {
            std::cout << "  FAILED: " << failure << "\n";
        }
        EXPECT_EQ(passed_, total_) << file_ << " has failing cases (listed above)";
        EXPECT_GT(total_, 0u) << file_ << " held no cases";
    }

  private:
    std::string file_;
    size_t total_ = 0;
    size_t passed_ = 0;
    std::vector<std::string> failures_;
};

// Compares one component; on a mismatch appends "name: got X, want Y" to why.
void check(std::string& why, const char* name, std::string_view got, const json& want) {
    if (got != want.get<std::string>()) {
        why += std::string(name) + ": got \"" + std::string(got) + "\", want \"" +
               want.get<std::string>() + "\"; ";
    }
}

TEST(UrlWpt, UrlTestData) {
    LOAD_OR_FAIL(data, "urltestdata.json");
    Tally tally("urltestdata.json");
    for (const json& test : data) {
        if (!test.is_object()) {
            continue;  // comment
        }
        const std::string input = test.at("input").get<std::string>();
        const bool expect_failure = test.value("failure", false);
        std::expected<Url, orrery::UrlError> url;
        if (test.at("base").is_null()) {
            url = Url::parse(input);
        } else {
            url = Url::parse(input, test.at("base").get<std::string>());
        }
        if (expect_failure) {
            tally.record(!url.has_value(), input,
                         url ? "parsed as " + url->href() + ", want failure" : "");
            continue;
        }
        if (!url) {
            tally.record(false, input, "failed with " + url.error().message);
            continue;
        }
        std::string why;
        check(why, "href", url->href(), test.at("href"));
        check(why, "protocol", url->protocol(), test.at("protocol"));
        check(why, "username", url->username(), test.at("username"));
        check(why, "password", url->password(), test.at("password"));
        check(why, "host", url->host(), test.at("host"));
        check(why, "hostname", url->hostname(), test.at("hostname"));
        check(why, "port", url->port(), test.at("port"));
        check(why, "pathname", url->pathname(), test.at("pathname"));
        check(why, "search", url->search(), test.at("search"));
        check(why, "hash", url->hash(), test.at("hash"));
        if (test.contains("origin")) {
            check(why, "origin", url->origin().serialize(), test.at("origin"));
        }
        // Parsing the serialization again gives the same URL.
        auto again = Url::parse(url->href());
        if (!again || again->href() != url->href()) {
            why += "href does not parse back to itself; ";
        }
        tally.record(why.empty(), input, why);
    }
    tally.report();
}

TEST(UrlWpt, ToAscii) {
    LOAD_OR_FAIL(data, "toascii.json");
    Tally tally("toascii.json");
    for (const json& test : data) {
        if (!test.is_object()) {
            continue;
        }
        const std::string input = test.at("input").get<std::string>();
        const json& output = test.at("output");
        std::string why;
        auto url = Url::parse("https://" + input + "/x");
        if (output.is_null()) {
            if (url) {
                why += "parsed as " + url->href() + ", want failure; ";
            }
        } else if (!url) {
            why += "failed with " + url.error().message + "; ";
        } else {
            check(why, "host", url->host(), output);
            check(why, "hostname", url->hostname(), output);
            check(why, "pathname", url->pathname(), "/x");
            check(why, "href", url->href(), "https://" + output.get<std::string>() + "/x");
        }
        // The host and hostname setters take the same path through the host
        // parser; a value that fails leaves the old host.
        for (const bool use_host : {true, false}) {
            auto target = Url::parse("https://x/x");
            if (use_host) {
                target->set_host(input);
            } else {
                target->set_hostname(input);
            }
            const std::string got = use_host ? target->host() : std::string(target->hostname());
            const std::string want = output.is_null() ? "x" : output.get<std::string>();
            if (got != want) {
                why += std::string(use_host ? "host" : "hostname") + " setter: got \"" + got +
                       "\", want \"" + want + "\"; ";
            }
        }
        tally.record(why.empty(), input, why);
    }
    tally.report();
}

// The web-platform-tests harness percent-encodes these code points so that
// they reach the host parser instead of ending the host.
std::string encode_host_ending_code_points(const std::string& input) {
    std::string out;
    for (char c : input) {
        switch (c) {
            case ':': out += "%3A"; break;
            case '/': out += "%2F"; break;
            case '?': out += "%3F"; break;
            case '#': out += "%23"; break;
            case '\\': out += "%5C"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// True if `input` holds a code point that the ICU linked here does not know
// (one assigned by a later Unicode version than ICU's): ICU's UTS #46 data
// treats it as unassigned, hence disallowed.
bool has_code_point_unknown_to_icu(const std::string& input) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const auto length = static_cast<int32_t>(input.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && !u_isdefined(c)) {
            return true;
        }
    }
    return false;
}

TEST(UrlWpt, IdnaTestV2) {
    LOAD_OR_FAIL(data, "IdnaTestV2.json");
    Tally tally("IdnaTestV2.json");
    size_t skipped_empty = 0;
    std::vector<std::string> skipped_newer_unicode;
    for (const json& test : data) {
        if (!test.is_object()) {
            continue;
        }
        const std::string input = test.at("input").get<std::string>();
        if (input.empty()) {
            // The harness skips these: "https:///x" has no host to test.
            ++skipped_empty;
            continue;
        }
        const json& output = test.at("output");
        if (!output.is_null() && has_code_point_unknown_to_icu(input)) {
            // A valid domain made of characters newer than the Unicode data
            // of the ICU linked here cannot convert with it.
            skipped_newer_unicode.push_back(input);
            continue;
        }
        std::string why;
        auto url = Url::parse("https://" + encode_host_ending_code_points(input) + "/x");
        if (output.is_null()) {
            if (url) {
                why += "parsed as " + url->href() + ", want failure";
            }
        } else if (!url) {
            why += "failed with " + url.error().message;
        } else {
            check(why, "host", url->host(), output);
            check(why, "hostname", url->hostname(), output);
            check(why, "pathname", url->pathname(), "/x");
            check(why, "href", url->href(), "https://" + output.get<std::string>() + "/x");
        }
        tally.record(why.empty(), input, why);
    }
    std::cout << "IdnaTestV2.json: skipped " << skipped_empty
              << " entries with an empty input, as the web-platform-tests harness does\n";
    std::cout << "IdnaTestV2.json: skipped " << skipped_newer_unicode.size()
              << " valid entries with code points unassigned in the Unicode " U_UNICODE_VERSION
                 " data of the ICU linked here (ICU " U_ICU_VERSION "):\n";
    for (const auto& input : skipped_newer_unicode) {
        std::cout << "  skipped: " << input << "\n";
    }
    tally.report();
}

TEST(UrlWpt, PercentEncodingUtf8) {
    LOAD_OR_FAIL(data, "percent-encoding.json");
    Tally tally("percent-encoding.json");
    for (const json& test : data) {
        if (!test.is_object() || !test.at("output").contains("utf-8")) {
            continue;
        }
        const std::string input = test.at("input").get<std::string>();
        const std::string want = test.at("output").at("utf-8").get<std::string>();
        // With UTF-8 both the query and the fragment carry the UTF-8
        // percent-encoding of the input.
        auto url = Url::parse("https://example.org/?" + input + "#" + input);
        std::string why;
        if (!url) {
            why = "failed with " + url.error().message;
        } else {
            check(why, "search", url->search(), "?" + want);
            check(why, "hash", url->hash(), "#" + want);
        }
        tally.record(why.empty(), input, why);
    }
    tally.report();
}

}  // namespace
