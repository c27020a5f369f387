// UTF-8 helpers for the URL Pattern code. The URL Pattern Standard works on
// code points; the public API takes UTF-8 strings, so they are decoded once
// into UTF-32, with every ill-formed sequence replaced by U+FFFD exactly as a
// conversion to a scalar value string would do.
#pragma once

#include <string>
#include <string_view>

namespace orrery::urlpattern {

// Decodes `input`, replacing each maximal ill-formed subsequence by U+FFFD.
std::u32string to_code_points(std::string_view input);

// Encodes code points as UTF-8. Surrogates and values above U+10FFFF, which a
// decoded string never holds, are written as U+FFFD.
std::string to_utf8(std::u32string_view input);
void append_utf8(std::string& out, char32_t cp);

// `input` with every ill-formed sequence replaced by U+FFFD (a copy when
// `input` is already well formed).
std::string to_scalar_value_string(std::string_view input);

inline bool is_ascii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace orrery::urlpattern
