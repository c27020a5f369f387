#include <string>

#include "orrery/access.hpp"

namespace orrery {

std::expected<OriginPattern, UrlPatternError> OriginPattern::compile(std::string_view source) {
    auto init = UrlPattern::parse_constructor_string(source);
    if (!init) {
        return std::unexpected(UrlPatternError{"origin pattern \"" + std::string(source) +
                                               "\" does not parse: " + init.error().message});
    }
    // An origin pattern names where a page comes from, not which page it is:
    // whatever the text leaves open of path, query and fragment matches all.
    // A path of exactly "/" counts as left open too, so that "https://host/"
    // admits every page of that host.
    // (The wildcards are assigned as whole strings: assigning a literal into
    // an existing string trips a false -Wrestrict warning of GCC 12 at -O2.)
    const std::string wildcard = "*";
    if (!init->search || init->search->empty()) {
        init->search = wildcard;
    }
    if (!init->hash || init->hash->empty()) {
        init->hash = wildcard;
    }
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
        init->pathname = wildcard;
    }
    auto pattern = UrlPattern::create(*init, std::nullopt, UrlPatternOptions{.ignore_case = false});
    if (!pattern) {
        return std::unexpected(UrlPatternError{"origin pattern \"" + std::string(source) +
                                               "\" does not compile: " + pattern.error().message});
    }
    return OriginPattern(
        std::make_shared<const State>(State{std::string(source), std::move(*pattern)}));
}

bool OriginPattern::matches(const Url& url) const { return state_->pattern.test(url); }

}  // namespace orrery
