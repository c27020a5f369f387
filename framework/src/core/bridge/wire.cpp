/*
 * Turns what a page sends into checked values: JSON arguments with their byte buffers, a key, a
 * document's domain and plugin identifiers. decode_arguments tests size, then nesting, then
 * syntax, so the parser and the recursive resolve only see text of bounded length and depth.
 * new_launch_key makes the kind of key that same_key compares. The functions keep no state between
 * calls.
 */
#include "bridge/wire.hpp"

#if defined(__APPLE__)
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstring>

#include "orrery/url.hpp"

namespace orrery::bridge {
namespace {

// The deepest nesting of arrays and objects in JSON text, strings skipped.
// nlohmann's parser is iterative but its values are freed recursively, so
// depth is bounded before parsing.
std::size_t nesting(std::string_view text) {
    // Brackets are counted without checking that they match, which is left to the parser. For
    // [{"a":"[["}] the result is 2, as the brackets inside the string do not count.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Passes over the character after a backslash, so an escaped quote does not end
                // the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test for depth above zero keeps a stray closing bracket from wrapping the
            // unsigned count.
            --depth;
        }
    }
    return deepest;
}

// Replaces placeholders in `value`, depth first.
std::expected<void, Error> resolve(nlohmann::json& value, std::vector<Bytes>& buffers) {
    if (value.is_object()) {
        // A placeholder is an object with that one member; if others stand beside it, the object
        // is walked as plain data.
        if (value.size() == 1) {
            const auto found = value.find(std::string(bytes_placeholder));
            if (found != value.end()) {
                const nlohmann::json& index = *found;
                if (!index.is_number_unsigned() || index.get<std::uint64_t>() >= buffers.size()) {
                    return std::unexpected(Error{"the arguments name bytes that were not sent"});
                }
                // Copied, not moved, so that several placeholders may name the same buffer.
                value = nlohmann::json::binary(buffers[index.get<std::size_t>()]);
                return {};
            }
        }
        for (auto& member : value.items()) {
            if (auto done = resolve(member.value(), buffers); !done) return done;
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            if (auto done = resolve(element, buffers); !done) return done;
        }
    }
    return {};
}

}  // namespace

std::expected<nlohmann::json, Error> decode_arguments(std::string_view json_text,
                                                      std::vector<Bytes> buffers) {
    if (json_text.empty()) return nlohmann::json(nullptr);
    if (json_text.size() > max_arguments_text) {
        return std::unexpected(Error{"the arguments are too large"});
    }
    if (nesting(json_text) > max_nesting) {
        return std::unexpected(Error{"the arguments are nested too deeply"});
    }
    nlohmann::json value = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::unexpected(Error{"the arguments are not valid JSON"});
    }
    // Even without buffers the walk is needed when the text spells out the placeholder, so that
    // the call fails instead of passing it on as data.
    if (!buffers.empty() || json_text.find(bytes_placeholder) != std::string_view::npos) {
        if (auto done = resolve(value, buffers); !done) return std::unexpected(done.error());
    }
    return value;
}

std::expected<std::string, Error> new_launch_key() {
    unsigned char bytes[16];
#if defined(__APPLE__)
    arc4random_buf(bytes, sizeof bytes);
#else
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped;
        // an interrupting signal only means another try.
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                Error{std::string("no random bytes for the bridge key: ") + std::strerror(errno)});
        }
        filled += static_cast<std::size_t>(n);
    }
#endif
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    for (const unsigned char b : bytes) {
        // The high half comes first: the byte 0x3f becomes "3f", and 16 bytes give 32 digits.
        key.push_back(digits[b >> 4]);
        key.push_back(digits[b & 0xF]);
    }
    return key;
}

bool same_key(std::string_view expected, std::string_view given) noexcept {
    if (expected.size() != given.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // XOR leaves a bit set where two characters differ and OR keeps it, so the loop runs to
        // the end wherever the mismatch lies. Only unequal lengths return early.
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

bool domain_relaxed(std::string_view origin, std::string_view domain) {
    if (origin == "null") return false;
    const auto url = Url::parse(origin);
    // The host of such an origin is unknown, so it gets the stricter answer.
    if (!url) return true;
    // An IPv6 host is bracketed in the origin, not in document.domain.
    std::string_view host = url->hostname();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Stripped here too, so that either spelling of the domain compares equal to the host.
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        domain = domain.substr(1, domain.size() - 2);
    }
    return host != domain;
}

// Both views point into identifier and must not outlive its text. "plugin:fs|read|x" gives module
// "fs" and command "read". Without a bar the command is empty; an empty module is not refused
// here.
std::optional<PluginCommand> split_plugin_identifier(std::string_view identifier) {
    constexpr std::string_view prefix = "plugin:";
    if (!identifier.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = identifier.substr(prefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return PluginCommand{rest, {}};
    std::string_view command = rest.substr(bar + 1);
    // Without a second bar find gives npos, and substr keeps the whole text.
    command = command.substr(0, command.find('|'));
    return PluginCommand{rest.substr(0, bar), command};
}

}  // namespace orrery::bridge
