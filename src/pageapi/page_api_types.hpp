// The TypeScript types of the page API that the command tables do not hold:
// what each command resolves with (the tables describe it in words), and
// closer types for some arguments the tables declare only as an object,
// array, string or callback id.
#pragma once

#include <span>
#include <string_view>

namespace vorpel {

struct ResultTypeEntry {
    std::string_view identifier;  // plugin:<module>|<command>
    std::string_view type;        // TypeScript, in terms of page_api_shared_types
};

struct ArgumentTypeEntry {
    std::string_view identifier;
    std::string_view argument;
    std::string_view type;
};

std::span<const ResultTypeEntry> page_api_result_types();
std::span<const ArgumentTypeEntry> page_api_argument_types();

// TypeScript declarations the two tables refer to.
std::string_view page_api_shared_types();

}  // namespace vorpel
