// What the command bridge reads from a page: the arguments of a call, and the
// key that proves the call came through the framework's page script.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/shared_names.hpp"
#include "orrery/command.hpp"
#include "orrery/error.hpp"

namespace orrery::bridge {

// The byte placeholder's member name, bytes_placeholder, is one of the names
// shared with the page script (bridge/shared_names.hpp).

// Limits on what a page may send in one call.
inline constexpr std::size_t max_arguments_text = 64u << 20;  // bytes of JSON text
inline constexpr std::size_t max_nesting = 256;               // arrays and objects

// The arguments of a call: the JSON text the page script made, with each
// placeholder replaced by its bytes (a JSON binary value). Empty text means
// no arguments (null). Errors: text that is too long, nested too deeply, not
// JSON, or a placeholder that names no buffer.
std::expected<nlohmann::json, Error> decode_arguments(std::string_view json_text,
                                                      std::vector<Bytes> buffers);

// A new key for one launch: 128 bits from the system's CSPRNG, as 32
// lower-case hexadecimal digits.
std::expected<std::string, Error> new_launch_key();

// Compares a key without leaking, through timing, how much of it matched.
bool same_key(std::string_view expected, std::string_view given) noexcept;

// Whether a document's effective domain (document.domain) was relaxed from
// its origin's host. Such a document may be scripted by pages of sibling
// hosts and other ports that relaxed theirs too, so its calls cannot be told
// from theirs. An opaque origin ("null") has no domain to relax; an origin
// that does not parse counts as relaxed.
bool domain_relaxed(std::string_view origin, std::string_view domain);

// "plugin:<module>|<command>[|...]": the module is the text between "plugin:"
// and the first "|", the command the text after it up to a further "|".
struct PluginCommand {
    std::string_view module;
    std::string_view command;
};
std::optional<PluginCommand> split_plugin_identifier(std::string_view identifier);

}  // namespace orrery::bridge
