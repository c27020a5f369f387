// Pattern strings of the URL Pattern Standard: parsing into a part list, and
// turning a part list back into a regular expression or a pattern string.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/url_pattern.hpp"

namespace orrery::urlpattern {

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type = PartType::FixedText;
    std::string value;  // fixed text, or the regular expression of a Regexp part
    PartModifier modifier = PartModifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string delimiter;  // one ASCII code point or empty
    std::string prefix;     // one ASCII code point or empty
    bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

// Validates and encodes a piece of fixed text of one URL component.
using EncodingCallback = std::expected<std::string, UrlPatternError> (*)(std::string_view);

std::expected<std::vector<Part>, UrlPatternError> parse_pattern_string(
    std::string_view input, const Options& options, EncodingCallback encoding_callback);

struct RegexpAndNames {
    std::string regexp;  // ECMAScript syntax, to be compiled with the 'v' flag
    std::vector<std::string> names;
};
RegexpAndNames generate_regexp_and_names(const std::vector<Part>& parts, const Options& options);

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace orrery::urlpattern
