// The URL Pattern Standard's constructor string parser: splits a pattern
// written as one URL-like string into its component patterns.
#pragma once

#include <expected>
#include <string_view>

#include "orrery/url_pattern.hpp"

namespace orrery::urlpattern {

std::expected<UrlPatternInit, UrlPatternError> parse_constructor_string(std::string_view input);

}  // namespace orrery::urlpattern
