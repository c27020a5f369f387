// One compiled component of a URL pattern.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/url_pattern.hpp"
#include "urlpattern/pattern.hpp"
#include "urlpattern/regex.hpp"

namespace orrery::urlpattern {

class Component {
  public:
    // "Compile a component": parse, generate the regular expression and the
    // pattern string, and compile the regular expression.
    static std::expected<Component, UrlPatternError> compile(std::string_view input,
                                                             EncodingCallback encoding_callback,
                                                             const Options& options);

    // Whether `input` matches, without collecting groups. Components that are
    // a fixed text, or a fixed text followed by a full wildcard ("*",
    // "/*", "/api/*"), answer without running PCRE2.
    MatchStatus test(std::string_view input) const;

    // Matches and, on a match, fills `result` (input and groups by name).
    MatchStatus exec(std::string_view input, UrlPatternComponentResult& result) const;

    const std::string& pattern_string() const { return pattern_string_; }
    bool has_regexp_groups() const { return has_regexp_groups_; }
    const Regex& regex() const { return regex_; }

  private:
    enum class Shape {
        FixedText,       // exactly literal_ (possibly empty)
        PrefixWildcard,  // literal_, then anything without a line terminator as one group
        General,
    };

    std::optional<MatchStatus> fast_test(std::string_view input) const;

    std::string pattern_string_;
    std::vector<std::string> names_;
    bool has_regexp_groups_ = false;
    bool ignore_case_ = false;
    Shape shape_ = Shape::General;
    std::string literal_;  // ASCII
    Regex regex_;
};

// Whether the protocol component matches any special scheme (ftp, file, http,
// https, ws, wss); such patterns get the special pathname rules.
bool matches_special_scheme(const Component& protocol);

}  // namespace orrery::urlpattern
