#include "urlpattern/component.hpp"

#include "orrery/utf8.hpp"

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
    Component c;
    // Shapes that plain string comparison decides. Literal text is ASCII
    // (the encoding callbacks percent-encode or punycode everything else);
    // anything unexpected stays with the regex.
    const auto plain = [](const Part& part) {
        return part.type == PartType::FixedText && part.modifier == PartModifier::None &&
               utf8::is_ascii(part.value);
    };
    const auto wildcard = [](const Part& part) {
        return part.type == PartType::FullWildcard && part.modifier == PartModifier::None &&
               part.suffix.empty() && utf8::is_ascii(part.prefix);
    };
    const std::vector<Part>& p = *parts;
    if (p.empty()) {
        c.shape_ = Shape::FixedText;
    } else if (p.size() == 1 && plain(p[0])) {
        c.shape_ = Shape::FixedText;
        c.literal_ = p[0].value;
    } else if (p.size() == 1 && wildcard(p[0])) {
        c.shape_ = Shape::PrefixWildcard;
        c.literal_ = p[0].prefix;
    } else if (p.size() == 2 && plain(p[0]) && wildcard(p[1])) {
        c.shape_ = Shape::PrefixWildcard;
        c.literal_ = p[0].value + p[1].prefix;
    }
    // A shape that string comparison decides on its own needs no regex: its
    // generated expression is literal text and ".*", which always compiles.
    // Under ignoreCase non-ASCII input still goes to the regex, and the
    // general shape always does; it needs JIT only when it runs every time.
    if (c.shape_ == Shape::General || options.ignore_case) {
        auto regex = Regex::compile(regexp, options.ignore_case, c.shape_ == Shape::General);
        if (!regex) {
            return std::unexpected(
                UrlPatternError{"invalid regular expression /" + regexp + "/: " + regex.error()});
        }
        c.regex_ = std::move(*regex);
    }
    c.pattern_string_ = generate_pattern_string(*parts, options);
    c.names_ = std::move(names);
    c.ignore_case_ = options.ignore_case;
    for (const Part& part : *parts) {
        if (part.type == PartType::Regexp) {
            c.has_regexp_groups_ = true;
        }
    }
    return c;
}

std::optional<MatchStatus> Component::fast_test(std::string_view input) const {
    if (shape_ == Shape::General) {
        return std::nullopt;
    }
    const bool whole = shape_ == Shape::FixedText;
    if (input.size() < literal_.size() || (whole && input.size() != literal_.size())) {
        return MatchStatus::NoMatch;
    }
    const std::string_view head = input.substr(0, literal_.size());
    if (!ignore_case_) {
        if (head != literal_) {
            return MatchStatus::NoMatch;
        }
    } else {
        // Under 'i' a non-ASCII character such as U+212A KELVIN SIGN may fold
        // to an ASCII one; leave such inputs to the regex.
        if (!utf8::is_ascii(head) || (whole && !utf8::is_ascii(input))) {
            return std::nullopt;
        }
        if (!ascii_iequal(head, literal_)) {
            return MatchStatus::NoMatch;
        }
    }
    if (whole) {
        return MatchStatus::Match;
    }
    return free_of_line_terminators(input.substr(literal_.size())) ? MatchStatus::Match
                                                                   : MatchStatus::NoMatch;
}

MatchStatus Component::test(std::string_view input) const {
    if (const auto fast = fast_test(input)) {
        return *fast;
    }
    return regex_.match(input);
}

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
    result.groups.clear();
    if (const auto fast = fast_test(input)) {
        if (*fast == MatchStatus::Match && shape_ == Shape::PrefixWildcard) {
            result.groups.emplace_back(names_.front(), std::string(input.substr(literal_.size())));
        }
        return *fast;
    }
    std::vector<std::optional<std::string>> captures;
    const MatchStatus status = regex_.match(input, &captures);
    if (status != MatchStatus::Match) {
        return status;
    }
    // "Create a component match result" pairs the group name list with the
    // regexp's captures by position. A capture inside a regexp group (always
    // a named one, since the tokenizer refuses "(" without "?") therefore
    // takes the value of the name after that group's, and the last names
    // take the values of later captures. Captures past the last name have no
    // name and are not reported.
    for (size_t i = 0; i < names_.size() && i < captures.size(); ++i) {
        result.groups.emplace_back(names_[i], std::move(captures[i]));
    }
    return status;
}

}  // namespace orrery::urlpattern
