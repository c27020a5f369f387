// WHATWG URL Pattern Standard: constructor strings and dictionaries compiled
// into a pattern whose components are matched with regular expressions.
// A compiled UrlPattern is immutable; copies share the compiled form, and one
// pattern may be matched from several threads at once.
//
// Regular expressions keep their ECMAScript meaning (the standard compiles
// them with the 'v' flag) and run on PCRE2. A regexp group that ECMAScript
// accepts but PCRE2 cannot run, such as a lookbehind of variable length or a
// repeat count above 65535, makes create() fail.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orrery/url.hpp"

namespace orrery {

struct UrlPatternError {
    std::string message;
};

// URLPatternInit: every member optional.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
    friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternOptions {
    bool ignore_case = false;
};

// One component's match: the input it was matched against and its groups,
// by name ("0", "1", ... for unnamed ones) in pattern order; a group that did
// not participate in the match has no value.
struct UrlPatternComponentResult {
    std::string input;
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::vector<UrlPatternInput> inputs;
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
  public:
    // new URLPattern(input, baseURL, options) / new URLPattern(input, options).
    static std::expected<UrlPattern, UrlPatternError> create(
        const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt,
        UrlPatternOptions options = {});

    // The standard's "parse a constructor string": the URLPatternInit that a
    // constructor string stands for, before compilation.
    static std::expected<UrlPatternInit, UrlPatternError> parse_constructor_string(
        std::string_view input);

    // test()/exec() of the standard. An input that cannot be processed gives
    // false/no result. A base URL given with a dictionary input is an error,
    // and so is a match that PCRE2 abandons at its backtracking limit.
    std::expected<bool, UrlPatternError> test(
        const UrlPatternInput& input,
        std::optional<std::string_view> base_url = std::nullopt) const;
    std::expected<std::optional<UrlPatternResult>, UrlPatternError> exec(
        const UrlPatternInput& input,
        std::optional<std::string_view> base_url = std::nullopt) const;

    // Fast path: test an already parsed URL. Components that are fixed text
    // or fixed text followed by "*" compare strings without PCRE2. A match
    // abandoned at PCRE2's backtracking limit counts as no match.
    bool test(const Url& url) const;

    // The component pattern strings, as the URLPattern getters return them.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    struct Compiled;  // defined in url_pattern.cpp

  private:
    explicit UrlPattern(std::shared_ptr<const Compiled> compiled)
        : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace orrery
