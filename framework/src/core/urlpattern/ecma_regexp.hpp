// Translation of ECMAScript regular expressions, as the URL Pattern Standard
// compiles them (with the 'v' flag, and 'i' for ignoreCase), into PCRE2
// syntax with the same meaning.
//
// The translator parses the ECMAScript grammar itself, so every pattern that
// ECMAScript rejects is rejected here too (PCRE2-only syntax such as \H, (?R)
// or \z never reaches PCRE2). Character classes, class escapes and property
// escapes are computed as explicit code point sets with ICU and written out as
// ranges, so \d, \w, \s, \p{...} and the 'v' flag's set operations (nested
// classes, --, &&, \q{...}) keep their ECMAScript meaning, including simple
// case folding under 'i'. Other ECMAScript rules that PCRE2 does not share are
// emulated: '.' excludes only line terminators, '$' matches only at the end,
// an unset backreference matches the empty string, a backreference to a name
// that groups in different alternatives share follows the group that
// participated, and an optional iteration of a group that holds captures may
// not match the empty string (checked by a callout, see
// kNonEmptyCalloutDelimiter).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::urlpattern {

struct TranslatedRegexp {
    std::string pattern;  // PCRE2 syntax, for PCRE2_UTF | PCRE2_UCP
    // PCRE2 group numbers of the ECMAScript capturing groups, named and
    // unnamed, in the order of their '(': the captures of RegExpBuiltinExec's
    // result. The translation adds helper captures of its own, so these
    // numbers are not simply 1, 2, 3...
    std::vector<uint32_t> captures;
    uint32_t capture_count = 0;  // PCRE2 capture groups, including helpers
    bool uses_callouts = false;
};

// Callouts in a translated pattern carry the PCRE2 number of a group as their
// string; the match fails at that point if the group captured the empty
// string. This keeps ECMAScript's rule that an iteration beyond the minimum
// of a quantifier must not match empty.
inline constexpr char kNonEmptyCalloutDelimiter = '"';

std::expected<TranslatedRegexp, std::string> translate_ecma_regexp(std::string_view source,
                                                                   bool ignore_case);

}  // namespace orrery::urlpattern
