/*
 * Converts between UTF-8 and UTF-32 and repairs ill-formed UTF-8. Both functions that read UTF-8
 * loop over decode_one, so they agree on where an ill-formed sequence ends, and append_utf8 does
 * the encoding for to_utf8. Nothing is kept between calls.
 */
#include "urlpattern/utf8.hpp"

#include <cstdint>

namespace orrery::urlpattern {

namespace {

// Decodes one code point at `i`, advancing `i` past it. Ill-formed input
// yields U+FFFD and advances past the maximal ill-formed subsequence
// (Unicode's "U+FFFD substitution of maximal subparts").
char32_t decode_one(std::string_view s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    size_t need = 0;
    char32_t cp = 0;
    // Bounds for the next continuation byte. Some lead bytes narrow them for the first one, which
    // rules out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        ++i;
        return 0xFFFD;
    }
    ++i;
    for (size_t k = 0; k < need; ++k) {
        if (i >= s.size()) {
            return 0xFFFD;
        }
        const uint8_t b = byte(i);
        // `i` stays on the offending byte, which is then decoded afresh: E2 82 41 gives U+FFFD and
        // then "A".
        if (b < lo || b > hi) {
            return 0xFFFD;
        }
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

}  // namespace

std::u32string to_code_points(std::string_view input) {
    std::u32string out;
    // Enough for any input, as each code point uses up at least one byte.
    out.reserve(input.size());
    size_t i = 0;
    while (i < input.size()) {
        out.push_back(decode_one(input, i));
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view input) {
    std::string out;
    out.reserve(input.size());
    for (const char32_t cp : input) {
        append_utf8(out, cp);
    }
    return out;
}

std::string to_scalar_value_string(std::string_view input) {
    size_t i = 0;
    while (i < input.size()) {
        const size_t start = i;
        const char32_t cp = decode_one(input, i);
        // A U+FFFD really present in the input decodes to the same value as an error. Length alone
        // cannot tell them apart, since a truncated F0 90 80 is also three bytes, so the bytes are
        // compared.
        if (cp == 0xFFFD && !(i - start == 3 && input.substr(start, 3) == "\xEF\xBF\xBD")) {
            return to_utf8(to_code_points(input));
        }
    }
    return std::string(input);
}

}  // namespace orrery::urlpattern
