// Readable failure messages for key equivalents.
#pragma once

#include <ostream>

#include "orrery/menu.hpp"

namespace orrery {

// Gives GoogleTest, which looks up PrintTo in the argument's namespace, readable text for a key
// equivalent: the key, then its modifier mask in hex.
inline void PrintTo(const KeyEquivalent& key, std::ostream* out) {
    if (const auto* named = std::get_if<NamedKey>(&key.key)) {
        *out << named_key_name(*named);
    } else {
        const char32_t c = std::get<char32_t>(key.key);
        // Printable ASCII appears quoted; U+00E9 appears as "U+e9".
        if (c >= 0x20 && c < 0x7F) {
            *out << '\'' << static_cast<char>(c) << '\'';
        } else {
            *out << "U+" << std::hex << static_cast<uint32_t>(c) << std::dec;
        }
    }
    *out << " with modifiers 0x" << std::hex << key.modifiers << std::dec;
}

}  // namespace orrery
