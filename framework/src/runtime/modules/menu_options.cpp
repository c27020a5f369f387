/*
 * Turns the JSON options a page sends into typed values for building menu items. The typed readers
 * look a key up through member, which folds a missing key, a null and a non-object into one
 * "absent" answer, then check the type before converting. The results nest: the outer expected
 * carries the error to send back, the inner optional tells absent from given. about_option and
 * accelerator_option build on string_option, so its NUL check covers their texts too.
 */
#include "menu_options.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "menu_graph.hpp"

namespace orrery::detail::menus {

// The match is exact and case-sensitive: "copy" gives nothing. Two page names differ from their
// enumerators: "Fullscreen" gives ToggleFullScreen and "Maximize" gives Zoom.
std::optional<StandardItem> standard_item_named(std::string_view name) {
    using enum StandardItem;
    // Built once, on the first call. The keys are views of string literals, which live as long as
    // the program.
    static const std::map<std::string_view, StandardItem> names = {
        {"About", About},
        {"Services", Services},
        {"Hide", Hide},
        {"HideOthers", HideOthers},
        {"Quit", Quit},
        {"CloseWindow", CloseWindow},
        {"Undo", Undo},
        {"Redo", Redo},
        {"Cut", Cut},
        {"Copy", Copy},
        {"Paste", Paste},
        {"SelectAll", SelectAll},
        {"Fullscreen", ToggleFullScreen},
        {"Minimize", Minimize},
        {"Maximize", Zoom},
        {"Separator", Separator},
        {"ShowAll", ShowAll},
        {"BringAllToFront", BringAllToFront},
    };
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// The member `name` of `options` if present and not null.
const json* member(const json& options, std::string_view name) {
    // Calling find on an array or a number would not look up a key, so a non-object counts as
    // having no members.
    if (!options.is_object()) return nullptr;
    const auto found = options.find(name);
    if (found == options.end() || found->is_null()) return nullptr;
    // Points into `options`, so the result must not outlive it.
    return &*found;
}

std::expected<std::optional<std::string>, Error> string_option(const json& options,
                                                               std::string_view name) {
    const json* value = member(options, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
        return std::unexpected(error("option \"" + std::string(name) + "\" must be a string"));
    }
    std::string text = value->get<std::string>();
    // The toolkit takes texts as C strings, which a NUL would cut short.
    if (text.find('\0') != std::string::npos) {
        return std::unexpected(
            error("option \"" + std::string(name) + "\" must not contain a NUL character"));
    }
    // An empty string is returned as a value, not as absent.
    return text;
}

// A resource id given inside an option: a whole number that fits in 32 bits.
std::expected<ResourceTable::Id, Error> resource_id(const json& value, std::string_view what) {
    const std::uint64_t number = value.get<std::uint64_t>();
    // Compared while still 64 bits wide: 4294967296 is refused here, where the cast alone would
    // wrap it to 0.
    if (number > std::numeric_limits<ResourceTable::Id>::max()) {
        return std::unexpected(error(std::string(what) + " " + std::to_string(number) +
                                     " is out of range (at most 4294967295)"));
    }
    return static_cast<ResourceTable::Id>(number);
}

std::expected<std::optional<bool>, Error> bool_option(const json& options, std::string_view name) {
    const json* value = member(options, name);
    if (value == nullptr) return std::nullopt;
    // Nothing is converted: 0, 1 and "true" are errors. The optional lets a caller tell false from
    // not given.
    if (!value->is_boolean()) {
        return std::unexpected(error("option \"" + std::string(name) + "\" must be a boolean"));
    }
    return value->get<bool>();
}

std::expected<std::optional<AboutInfo>, Error> about_option(const json& value) {
    // Null gives no information at all, while {} gives an AboutInfo whose texts are all unset.
    if (value.is_null()) return std::nullopt;
    if (!value.is_object())
        return std::unexpected(error("the About information must be an object"));
    AboutInfo about;
    const std::pair<std::string_view, std::optional<std::string> AboutInfo::*> texts[] = {
        {"name", &AboutInfo::name},
        {"version", &AboutInfo::version},
        {"shortVersion", &AboutInfo::short_version},
        {"comments", &AboutInfo::comments},
        {"copyright", &AboutInfo::copyright},
        {"license", &AboutInfo::license},
        {"website", &AboutInfo::website},
        {"websiteLabel", &AboutInfo::website_label},
        {"credits", &AboutInfo::credits},
    };
    // The first bad text ends the read with its error; absent ones leave their field empty.
    for (const auto& [name, field] : texts) {
        auto text = string_option(value, name);
        if (!text) return std::unexpected(text.error());
        about.*field = std::move(*text);
    }
    if (const json* authors = member(value, "authors")) {
        // An empty list passes. is_string must come first, since get_ref throws on a value of
        // another type.
        if (!authors->is_array() || !std::ranges::all_of(*authors, [](const json& a) {
                return a.is_string() &&
                       a.get_ref<const std::string&>().find('\0') == std::string::npos;
            })) {
            return std::unexpected(
                error("option \"authors\" must be a list of strings without NUL characters"));
        }
        about.authors = authors->get<std::vector<std::string>>();
    }
    return about;
}

std::expected<std::optional<KeyEquivalent>, Error> accelerator_option(const json& options) {
    auto text = string_option(options, "accelerator");
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    // An empty string also reaches the parser; only an absent or null accelerator skips it.
    auto parsed = parse_accelerator(**text);
    if (!parsed) return std::unexpected(parsed.error());
    return *parsed;
}

}  // namespace orrery::detail::menus
