// Conformance of UrlPattern with the web-platform-tests data
// tests/data/wpt/urlpatterntestdata.json, evaluated the way the
// web-platform-tests harness (urlpattern/resources/urlpatterntests.js) does:
// construction or its error, the eight component pattern strings, then
// test() and exec() on the inputs with the expected groups.
//
// The test prints "wpt urlpatterntestdata.json: N/T passed" and every failing
// case; it fails when a case fails that is not in kKnownFailures, or when a
// known failure starts passing (so the list stays as short as it can be).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orrery/url.hpp"
#include "orrery/url_pattern.hpp"
#include "support/url_pattern_components.hpp"
#include "support/wpt_json.hpp"

namespace {

using nlohmann::json;
using orrery::Url;
using orrery::UrlPattern;
using orrery::UrlPatternComponentResult;
using orrery::UrlPatternInit;
using orrery::UrlPatternInput;
using orrery::UrlPatternOptions;
using orrery::UrlPatternResult;

const std::filesystem::path kDataFile =
    std::filesystem::path(VORPEL_TESTDATA_DIR) / "wpt" / "urlpatterntestdata.json";

// Cases that fail for a reason this implementation accepts, keyed by
// "Pattern: <json> Inputs: <json>" as the harness names its tests. Each entry
// says which ECMAScript rule PCRE2 cannot follow.
const std::map<std::string, std::string> kKnownFailures = {};

const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

std::optional<std::string>* init_field(UrlPatternInit& init, const std::string& key) {
    if (key == "protocol") return &init.protocol;
    if (key == "username") return &init.username;
    if (key == "password") return &init.password;
    if (key == "hostname") return &init.hostname;
    if (key == "port") return &init.port;
    if (key == "pathname") return &init.pathname;
    if (key == "search") return &init.search;
    if (key == "hash") return &init.hash;
    if (key == "baseURL") return &init.base_url;
    return nullptr;
}

const std::optional<std::string>& init_field(const UrlPatternInit& init, const std::string& key) {
    return *init_field(const_cast<UrlPatternInit&>(init), key);
}

UrlPatternInput to_input(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    UrlPatternInit init;
    for (const auto& [key, v] : value.items()) {
        if (auto* field = init_field(init, key)) {
            *field = v.get<std::string>();
        }
    }
    return init;
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& r,
                                                  const std::string& component) {
    if (component == "protocol") return r.protocol;
    if (component == "username") return r.username;
    if (component == "password") return r.password;
    if (component == "hostname") return r.hostname;
    if (component == "port") return r.port;
    if (component == "pathname") return r.pathname;
    if (component == "search") return r.search;
    return r.hash;
}

// The value the JavaScript URL getters would give, without the ':' of the
// protocol or the '?'/'#' of search and hash, as the harness strips them.
std::string base_url_component(const Url& url, const std::string& component) {
    if (component == "protocol") return std::string(url.scheme());
    if (component == "hostname") return std::string(url.hostname());
    if (component == "port") return url.port();
    if (component == "pathname") return std::string(url.pathname());
    if (component == "search") return std::string(url.query().value_or(""));
    if (component == "hash") return std::string(url.fragment().value_or(""));
    return "";
}

bool contains(const json& list, const std::string& value) {
    if (!list.is_array()) {
        return false;
    }
    for (const auto& v : list) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

struct Call {
    std::optional<UrlPatternInput> input;
    std::optional<std::string> base_url;
    UrlPatternOptions options;
    bool binding_error = false;  // arguments no URLPattern overload accepts
};

// Maps new URLPattern(...args) onto UrlPattern::create.
Call constructor_call(const json& args) {
    Call call;
    call.input = args.empty() ? UrlPatternInput(UrlPatternInit{}) : to_input(args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].is_string() && i == 1) {
            call.base_url = args[i].get<std::string>();
        } else if (args[i].is_object() && i == args.size() - 1) {
            call.options.ignore_case = args[i].value("ignoreCase", false);
        } else {
            // new URLPattern(input, options, baseURL): the 3-argument overload
            // converts the string to URLPatternOptions, which throws.
            call.binding_error = true;
        }
    }
    return call;
}

// Maps test(...args)/exec(...args) onto the input and base URL.
Call match_call(const json& args) {
    Call call;
    call.input = args.empty() ? UrlPatternInput(UrlPatternInit{}) : to_input(args[0]);
    if (args.size() > 1) {
        call.base_url = args[1].get<std::string>();
    }
    return call;
}

std::string compare_inputs(const std::vector<UrlPatternInput>& actual, const json& expected) {
    if (actual.size() != expected.size()) {
        return "exec() result.inputs.length is " + std::to_string(actual.size());
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (const auto* s = std::get_if<std::string>(&actual[i])) {
            if (!expected[i].is_string() || *s != expected[i].get<std::string>()) {
                return "exec() result.inputs[" + std::to_string(i) + "] is \"" + *s + "\"";
            }
            continue;
        }
        const auto& init = std::get<UrlPatternInit>(actual[i]);
        for (const char* component : kComponents) {
            const auto& value = init_field(init, component);
            const bool expected_has = expected[i].is_object() && expected[i].contains(component);
            if (value.has_value() != expected_has ||
                (value && *value != expected[i][component].get<std::string>())) {
                return std::string("exec() result.inputs[") + std::to_string(i) + "][" + component +
                       "] differs";
            }
        }
    }
    return "";
}

// Runs one entry; returns an empty string when it passes, else why not.
std::string run_case(const json& entry) {
    const json& pattern_args = entry["pattern"];
    const Call ctor = constructor_call(pattern_args);
    std::optional<UrlPattern> pattern;
    std::string create_error;
    if (ctor.binding_error) {
        create_error = "no URLPattern constructor overload takes these arguments";
    } else {
        auto created = UrlPattern::create(*ctor.input, ctor.base_url, ctor.options);
        if (created) {
            pattern = std::move(*created);
        } else {
            create_error = created.error().message;
        }
    }
    const json expected_obj = entry.value("expected_obj", json::object());
    if (expected_obj == "error") {
        return pattern ? "constructor succeeded, expected an error" : "";
    }
    if (!pattern) {
        return "constructor failed: " + create_error;
    }

    // The harness's expected pattern strings.
    std::optional<Url> base_url;
    if (!pattern_args.empty() && pattern_args[0].is_object() &&
        pattern_args[0].contains("baseURL")) {
        base_url = *Url::parse(pattern_args[0]["baseURL"].get<std::string>());
    } else if (pattern_args.size() > 1 && pattern_args[1].is_string()) {
        base_url = *Url::parse(pattern_args[1].get<std::string>());
    }
    static const std::map<std::string, std::vector<std::string>> kEarlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    const json empty_components = entry.value("exactly_empty_components", json::array());
    const bool first_is_dict = !pattern_args.empty() && pattern_args[0].is_object();
    for (const std::string component : kComponents) {
        std::string expected;
        if (expected_obj.contains(component)) {
            expected = expected_obj[component].get<std::string>();
        } else if (contains(empty_components, component)) {
            expected = "";
        } else if (first_is_dict && pattern_args[0].contains(component) &&
                   !pattern_args[0][component].get<std::string>().empty()) {
            expected = pattern_args[0][component].get<std::string>();
        } else if (first_is_dict &&
                   std::any_of(kEarlier.at(component).begin(), kEarlier.at(component).end(),
                               [&](const std::string& c) { return pattern_args[0].contains(c); })) {
            expected = "*";
        } else if (base_url && component != "username" && component != "password") {
            expected = base_url_component(*base_url, component);
        } else {
            expected = "*";
        }
        const std::string actual = vorpel::testing::component_pattern(*pattern, component);
        if (actual != expected) {
            return "compiled pattern property '" + component + "' is \"" + actual +
                   "\", expected \"" + expected + "\"";
        }
    }

    const json inputs = entry.value("inputs", json::array());
    const Call call = match_call(inputs);
    const json expected_match = entry.value("expected_match", json());
    auto tested = pattern->test(*call.input, call.base_url);
    auto executed = pattern->exec(*call.input, call.base_url);
    if (expected_match == "error") {
        if (tested || executed) {
            return "test()/exec() succeeded, expected an error";
        }
        return "";
    }
    if (!tested || !executed) {
        return "test()/exec() failed: " +
               (!tested ? tested.error().message : executed.error().message);
    }
    const bool expect_match = !expected_match.is_null();
    if (*tested != expect_match) {
        return std::string("test() returned ") + (*tested ? "true" : "false");
    }
    if (!expect_match) {
        return executed->has_value() ? "exec() matched, expected null" : "";
    }
    if (!executed->has_value()) {
        return "exec() returned null";
    }
    const UrlPatternResult& result = **executed;
    const json expected_inputs =
        expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
    if (auto why = compare_inputs(result.inputs, expected_inputs); !why.empty()) {
        return why;
    }
    for (const std::string component : kComponents) {
        json expected_component;
        if (expected_match.contains(component)) {
            expected_component = expected_match[component];
        } else {
            expected_component = {{"input", ""}, {"groups", json::object()}};
            if (!contains(empty_components, component)) {
                expected_component["groups"]["0"] = "";
            }
        }
        const UrlPatternComponentResult& actual = result_component(result, component);
        if (actual.input != expected_component["input"].get<std::string>()) {
            return "exec() result for " + component + ": input is \"" + actual.input + "\"";
        }
        std::map<std::string, std::optional<std::string>> actual_groups(actual.groups.begin(),
                                                                        actual.groups.end());
        std::map<std::string, std::optional<std::string>> expected_groups;
        for (const auto& [name, value] : expected_component["groups"].items()) {
            expected_groups[name] =
                value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
        }
        if (actual_groups != expected_groups) {
            std::string shown;
            for (const auto& [name, value] : actual_groups) {
                shown += " " + name + "=" + (value ? "\"" + *value + "\"" : "undefined");
            }
            return "exec() result for " + component + ": groups are {" + shown + " }";
        }
    }
    return "";
}

TEST(UrlPatternWpt, UrlPatternTestData) {
    std::ifstream file(kDataFile, std::ios::binary);
    if (!file) {
        GTEST_FAIL() << "web-platform-tests data missing: " << kDataFile;
    }
    std::stringstream text;
    text << file.rdbuf();
    const json data = nlohmann::json::parse(vorpel::testing::replace_lone_surrogates(text.str()));

    size_t total = 0;
    size_t passed = 0;
    std::vector<std::string> unexpected_failures;
    std::set<std::string> known_seen;
    std::vector<std::string> report;
    for (const json& entry : data) {
        if (!entry.is_object()) {
            continue;  // a comment
        }
        ++total;
        const std::string name = "Pattern: " + entry["pattern"].dump() +
                                 " Inputs: " + entry.value("inputs", json()).dump();
        const std::string why = run_case(entry);
        if (why.empty()) {
            ++passed;
            if (kKnownFailures.contains(name)) {
                unexpected_failures.push_back(name + " passes but is listed as a known failure");
            }
            continue;
        }
        const auto known = kKnownFailures.find(name);
        if (known != kKnownFailures.end()) {
            report.push_back("  known failure: " + name + ": " + why + " [" + known->second + "]");
        } else {
            report.push_back("  FAIL: " + name + ": " + why);
            unexpected_failures.push_back(name + ": " + why);
        }
    }
    std::cout << "wpt urlpatterntestdata.json: " << passed << "/" << total << " passed\n";
    for (const std::string& line : report) {
        std::cout << line << "\n";
    }
    EXPECT_TRUE(unexpected_failures.empty())
        << unexpected_failures.size() << " unexpected result(s); first: "
        << (unexpected_failures.empty() ? "" : unexpected_failures.front());
}

}  // namespace
