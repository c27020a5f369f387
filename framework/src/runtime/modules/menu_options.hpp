// How plugin:menu reads the options a page gives: each reader answers
// nothing for an absent or null option and an error for one of the wrong
// type.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orrery/command.hpp"
#include "orrery/error.hpp"
#include "orrery/menu.hpp"

namespace orrery::detail::menus {

using nlohmann::json;

// The standard item a page names ("Copy", "Maximize", ...), if any.
std::optional<StandardItem> standard_item_named(std::string_view name);
// The member `name` of `options` if present and not null.
const json* member(const json& options, std::string_view name);
// A string without NUL characters (the toolkit takes C strings).
std::expected<std::optional<std::string>, Error> string_option(const json& options,
                                                               std::string_view name);
// A resource id given inside an option: a whole number that fits in 32 bits.
std::expected<ResourceTable::Id, Error> resource_id(const json& value, std::string_view what);
std::expected<std::optional<bool>, Error> bool_option(const json& options, std::string_view name);
// The information an About item shows.
std::expected<std::optional<AboutInfo>, Error> about_option(const json& value);
std::expected<std::optional<KeyEquivalent>, Error> accelerator_option(const json& options);

}  // namespace orrery::detail::menus
