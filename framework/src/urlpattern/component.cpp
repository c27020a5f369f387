/*
 * Compiles one component of a URL pattern and matches input against it. Compiling parses the
 * pattern into parts, builds a regular expression and group names from them, and notes whether the
 * pattern is simple enough to match without the expression. Both `test` and `exec` try that
 * shortcut first and fall back to the expression when it gives no answer, so the two paths must
 * agree on every input.
 */
#include "urlpattern/component.hpp"

#include "urlpattern/utf8.hpp"

namespace orrery::urlpattern {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Whether '.' (without the 's' flag) matches every code point of `s`: it
// does not match LF, CR, U+2028 or U+2029.
bool free_of_line_terminators(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\n' || c == '\r') {
            return false;
        }
        // In UTF-8, U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so only the third byte tells them
        // apart.
        if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
            (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::expected<Component, UrlPatternError> Component::compile(std::string_view input,
                                                             EncodingCallback encoding_callback,
                                                             const Options& options) {
    auto parts = parse_pattern_string(input, options, encoding_callback);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    auto [regexp, names] = generate_regexp_and_names(*parts, options);
    auto regex = Regex::compile(regexp, options.ignore_case);
    if (!regex) {
        return std::unexpected(UrlPatternError{"invalid regular expression /" + regexp +
                                               "/: " + regex.error()});
    }
    Component c;
    c.pattern_string_ = generate_pattern_string(*parts, options);
    c.names_ = std::move(names);
    c.ignore_case_ = options.ignore_case;
    c.regex_ = std::move(*regex);
    for (const Part& part : *parts) {
        if (part.type == PartType::Regexp) {
            c.has_regexp_groups_ = true;
        }
    }
    // An empty pattern is fixed text of length zero: `fixed_text_` stays empty and only empty
    // input matches.
    if (parts->empty()) {
        c.shape_ = Shape::FixedText;
    } else if (parts->size() == 1) {
        const Part& part = parts->front();
        // Text outside ASCII keeps the general shape, because `ascii_iequal` folds only A to Z and
        // could not compare it under `ignore_case_`.
        if (part.type == PartType::FixedText && part.modifier == PartModifier::None &&
            is_ascii(part.value)) {
            c.shape_ = Shape::FixedText;
            c.fixed_text_ = part.value;
        } else if (part.type == PartType::FullWildcard && part.modifier == PartModifier::None &&
                   part.prefix.empty() && part.suffix.empty()) {
            // A prefix or suffix would have to be matched too, so only a bare wildcard qualifies.
            c.shape_ = Shape::FullWildcard;
        }
    }
    return c;
}

// An empty result means undecided, not unmatched: the caller must then ask the regex.
std::optional<MatchStatus> Component::fast_test(std::string_view input) const {
    switch (shape_) {
        case Shape::FixedText:
            if (!ignore_case_) {
                return input == fixed_text_ ? MatchStatus::Match : MatchStatus::NoMatch;
            }
            // Under 'i' a non-ASCII character such as U+212A KELVIN SIGN may
            // fold to an ASCII one; leave those inputs to the regex.
            if (is_ascii(input)) {
                return ascii_iequal(input, fixed_text_) ? MatchStatus::Match
                                                        : MatchStatus::NoMatch;
            }
            return std::nullopt;
        case Shape::FullWildcard:
            return free_of_line_terminators(input) ? MatchStatus::Match : MatchStatus::NoMatch;
        case Shape::General:
            break;
    }
    return std::nullopt;
}

MatchStatus Component::test(std::string_view input) const {
    if (const auto fast = fast_test(input)) {
        return *fast;
    }
    return regex_.match(input);
}

// Tries the schemes against the compiled pattern, so a protocol that is a wildcard counts as
// special too. A status other than Match counts as no match.
bool matches_special_scheme(const Component& protocol) {
    for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
        if (protocol.test(scheme) == MatchStatus::Match) {
            return true;
        }
    }
    return false;
}

MatchStatus Component::exec(std::string_view input, UrlPatternComponentResult& result) const {
    result.input = std::string(input);
    // Cleared before matching, so a reused result keeps no old groups. When nothing matches, it
    // holds the input and no groups.
    result.groups.clear();
    if (const auto fast = fast_test(input)) {
        if (*fast == MatchStatus::Match && shape_ == Shape::FullWildcard) {
            // A wildcard captures the whole input under its single name. Fixed text has no groups,
            // so a match of that shape adds none.
            result.groups.emplace_back(names_.front(), std::string(input));
        }
        return *fast;
    }
    std::vector<std::optional<std::string>> values;
    const MatchStatus status = regex_.match(input, &values);
    if (status != MatchStatus::Match) {
        return status;
    }
    // Names and values pair up by position, and the loop stops at the shorter list. A group
    // without a value is still listed, with an empty optional.
    for (size_t i = 0; i < names_.size() && i < values.size(); ++i) {
        result.groups.emplace_back(names_[i], std::move(values[i]));
    }
    return status;
}

}  // namespace orrery::urlpattern
