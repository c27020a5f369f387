// The URL parser writes common absolute URLs ("https://host/path?query")
// without its state machine. These tests hold that shortcut to the state
// machine: every input below must give the same result both ways, down to
// each getter, or fail both ways with the same error.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orrery/url.hpp"
#include "support/wpt_json.hpp"
#include "url/url_internal.hpp"

namespace {

using orrery::Url;

// Empty when both agree, else what differs.
std::string difference(std::string_view input, const Url* base) {
    // Both results are kept whole, so failures can be compared as well as parsed URLs.
    const auto fast = Url::parse(input, base);
    const auto slow = orrery::parse_url_without_shortcut(input, base);
    if (fast.has_value() != slow.has_value()) {
        // Exactly one side holds a value here, so error() is read from the other one, which surely
        // has an error.
        return fast ? "only the state machine fails: " + slow.error().message
                    : "only the shortcut fails: " + fast.error().message;
    }
    // Past the check above, both succeeded or both failed, so testing one is enough before reading
    // either error() or dereferencing either URL.
    if (!fast) {
        return fast.error().message == slow.error().message
                   ? ""
                   : "errors differ: " + fast.error().message + " / " + slow.error().message;
    }
    std::string why;
    // Mismatches accumulate instead of returning at the first, so one failure shows each differing
    // getter. The views may point into temporaries such as a serialized origin, which live until
    // the call ends.
    const auto compare = [&why](const char* name, std::string_view a, std::string_view b) {
        if (a != b) {
            why +=
                std::string(name) + ": \"" + std::string(a) + "\" vs \"" + std::string(b) + "\"; ";
        }
    };
    compare("href", fast->href(), slow->href());
    compare("protocol", fast->protocol(), slow->protocol());
    compare("username", fast->username(), slow->username());
    compare("password", fast->password(), slow->password());
    compare("host", fast->host(), slow->host());
    compare("hostname", fast->hostname(), slow->hostname());
    compare("port", fast->port(), slow->port());
    compare("pathname", fast->pathname(), slow->pathname());
    compare("search", fast->search(), slow->search());
    compare("hash", fast->hash(), slow->hash());
    compare("origin", fast->origin().serialize(), slow->origin().serialize());
    // search() and hash() give an empty string both for a missing part and for an empty one, so
    // "/a" and "/a?" need the optionals to be told apart.
    if (fast->query().has_value() != slow->query().has_value() ||
        fast->fragment().has_value() != slow->fragment().has_value() ||
        fast->has_host() != slow->has_host() || fast->is_special() != slow->is_special() ||
        fast->has_opaque_path() != slow->has_opaque_path()) {
        why += "null query/fragment, host or kind differ; ";
    }
    return why;
}

const char* const kPrefixes[] = {
    "https://",     "HTTP://",   "hTtPs://",  "ws://",     "wss://",     "ftp://",     "file://",
    "sc://",        "http2://",  "https:/",   "https:",    "https:///",  "https:\\\\", "https:/\\",
    "https://u:p@", "https://@", "https://:", " https://", "\thttps://",
};
// Two literals are split after a hex escape because the next letter is itself a hex digit: "\xBC"
// followed directly by "c" would be read as one longer escape.
const char* const kHosts[] = {
    "example.com",
    "EXAMPLE.Com",
    "a",
    "xn--bcher-kva.de",
    "b\xC3\xBC"
    "cher.de",
    "1.2.3.4",
    "0x7f.1",
    "example.1",
    "example.0x",
    "example.com.",
    "exa%41mple.com",
    "[::1]",
    "a b",
    "a<b",
    "a^b",
    "a|b",
    "",
    "ex\x7F"
    "a",
    "localhost",
    "a..b",
    "-a-.com",
    "a_b.com",
};
// Default ports of several schemes are listed, so a random prefix can meet its own default or
// another's. 65535 is the largest valid port and 65536 the first beyond it.
const char* const kPorts[] = {"",       ":",      ":443",   ":80", ":21",         ":0",
                              ":08080", ":65535", ":65536", ":1x", ":99999999999"};
// "%2e" counts as a dot, so "/%2e/x" holds a dot segment, while "/.a/..b" only has names that
// begin with dots.
const char* const kPaths[] = {
    "",          "/",     "/a/b",   "/a/b/",   "//a",     "/a/./b",    "/a/../b",
    "/.",        "/..",   "/%2e/x", "/%2E%2e", "/.a/..b", "/a b",      "/a\"<>`{}^|",
    "/\xC3\xA9", "/a\\b", "/a%zz",  "/%41",    "/a;b=c",  "/\x01\x7F", "/a\tb",
};
const char* const kTails[] = {
    "",     "?",  "?a=1&b=2",           "?a b'\"<>", "#",          "#f g`#",
    "?q#f", "?#", "?\xC3\xA9#\xC3\xA9", "?a=%zz",    "?a\\b#c\\d",
};

// Applies `check` to the combination of one item of each list, the first
// of every list being the neutral choice: each list in full against the
// neutral others, then random combinations from a fixed seed.
template <typename Check>
void for_combinations(Check&& check) {
    std::mt19937 engine(20251216);
    const auto pick = [&engine](const auto& list) {
        // The sizeof division needs a real array; taking the list by reference keeps its type from
        // decaying to a pointer.
        return list[engine() % (sizeof list / sizeof list[0])];
    };
    // The single-list loops guarantee that each entry is tried in otherwise plain surroundings,
    // which random draws alone would not.
    for (const char* v : kPrefixes) {
        check(std::string(v) + "example.com/a?q#f");
    }
    for (const char* v : kHosts) {
        check(std::string("https://") + v + "/a?q#f");
    }
    for (const char* v : kPorts) {
        check(std::string("https://example.com") + v + "/a");
    }
    for (const char* v : kPaths) {
        check(std::string("https://example.com") + v);
    }
    for (const char* v : kTails) {
        check(std::string("https://example.com/a") + v);
    }
    // The lists allow 19 * 22 * 11 * 21 * 11, about a million, combinations, so this is a sample
    // and may repeat inputs.
    for (int i = 0; i < 20000; ++i) {
        check(std::string(pick(kPrefixes)) + pick(kHosts) + pick(kPorts) + pick(kPaths) +
              pick(kTails));
    }
}

TEST(UrlShortcut, AgreesWithTheStateMachine) {
    // The base has its own port, directory, query and fragment, so anything wrongly inherited or
    // dropped shows up in the result.
    const Url base = *Url::parse("https://base.example:8443/dir/file?x#y");
    size_t checked = 0;
    for_combinations([&](const std::string& input) {
        SCOPED_TRACE(input);
        EXPECT_EQ(difference(input, nullptr), "");
        EXPECT_EQ(difference(input, &base), "");
        ++checked;
    });
    // The single-list loops add 19 + 22 + 11 + 21 + 11 = 84 inputs to the 20000 random ones, so
    // the count is 20084.
    EXPECT_GT(checked, 20000u);
}

// The expected results in the data are not read; an input that fails both ways with the same
// message counts as agreement.
TEST(UrlShortcut, AgreesOnTheConformanceInputs) {
    const auto data =
        vorpel::testing::load_wpt_json(std::string(VORPEL_TESTDATA_DIR) + "/wpt/urltestdata.json");
    ASSERT_TRUE(data.has_value()) << "tests/data/wpt/urltestdata.json missing";
    for (const auto& test : *data) {
        if (!test.is_object()) {
            continue;
        }
        const std::string input = test.at("input").get<std::string>();
        SCOPED_TRACE(input);
        std::optional<Url> base;
        if (!test.at("base").is_null()) {
            // If the base itself does not parse, the optional stays empty and the input is still
            // compared, without a base.
            if (auto parsed = Url::parse(test.at("base").get<std::string>())) {
                base = std::move(*parsed);
            }
        }
        EXPECT_EQ(difference(input, base ? &*base : nullptr), "");
    }
}

}  // namespace
