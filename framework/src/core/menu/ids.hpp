// Identifiers of menus and items (see menu_ids in orrery/menu.hpp).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/error.hpp"

namespace orrery::detail {

// A new automatic identifier: "orrery:" and a number never handed out before
// in this process. Callable from any thread.
std::string next_menu_id();

// `given` if the application may use it as an identifier, else an error that
// says why; a new automatic identifier when nothing was given.
std::expected<std::string, Error> menu_id_or_automatic(std::optional<std::string> given);

}  // namespace orrery::detail
