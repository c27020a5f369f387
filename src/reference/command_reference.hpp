// The reference of the native commands pages may call (docs/commands.md),
// made from the access policy and the framework's own command tables, so the
// document cannot drift from the program.
#pragma once

#include <string>

namespace vorpel {

// The whole document, in Markdown.
std::string command_reference();

}  // namespace vorpel
