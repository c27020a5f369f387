// The page API package (page-api/): an ES module with TypeScript declarations
// through which the site's pages call the native commands, made from the
// access policy and the framework's command tables, as the command reference
// is, so the package cannot drift from the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <orrery/error.hpp>

namespace vorpel {

struct PageApiFile {
    std::string name;  // inside page-api/
    std::string text;
};

// Every file of the package. Fails, naming the command, when a granted
// command's result has no TypeScript type in the table beside the generator
// (page_api_types.cpp), or when that table names a command or argument the
// program does not have.
std::expected<std::vector<PageApiFile>, orrery::Error> page_api_files();

// What the page side makes of a rejection text: the error code the package
// gives it (NOT_ALLOWED, MODULE_NOT_FOUND, COMMAND_NOT_FOUND, BAD_ARGUMENTS,
// UNAVAILABLE, or FAILED for every other text). The package's patterns are
// written from the same list.
std::string page_api_error_code(std::string_view text);

}  // namespace vorpel
