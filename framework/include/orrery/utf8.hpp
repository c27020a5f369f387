// UTF-8 decoding and encoding, the one copy the framework and the programs
// built on it share. Ill-formed input is never refused: each maximal
// ill-formed subpart reads as U+FFFD, as the Encoding Standard's UTF-8
// decoder reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orrery::utf8 {

inline constexpr char32_t replacement_character = 0xFFFD;

struct CodePoint {
    char32_t value;      // U+FFFD for an ill-formed subpart
    std::size_t length;  // bytes consumed, at least 1
    bool well_formed;
};

// Decodes the code point that starts at `at`, which must be < text.size().
constexpr CodePoint decode_at(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) return {first, 1, true};
    std::size_t needed = 0;
    char32_t value = 0;
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        needed = 1;
        value = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        needed = 2;
        value = first & 0x0F;
        if (first == 0xE0) lower = 0xA0;
        if (first == 0xED) upper = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        needed = 3;
        value = first & 0x07;
        if (first == 0xF0) lower = 0x90;
        if (first == 0xF4) upper = 0x8F;
    } else {
        return {replacement_character, 1, false};
    }
    // Continuation bytes are taken while they fit; the byte that does not
    // ends the ill-formed subpart and is decoded afresh.
    std::size_t next = at + 1;
    for (std::size_t seen = 0; seen < needed; ++seen, ++next) {
        if (next >= text.size()) return {replacement_character, next - at, false};
        const std::uint8_t b = byte(next);
        if (b < lower || b > upper) return {replacement_character, next - at, false};
        lower = 0x80;
        upper = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    return {value, next - at, true};
}

constexpr bool is_ascii(std::string_view text) noexcept {
    for (const char c : text) {
        if (static_cast<std::uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

// True when `text` holds no ill-formed sequence.
bool is_well_formed(std::string_view text) noexcept;

// `text` with every ill-formed subpart replaced by U+FFFD (a plain copy when
// there is none).
std::string replace_ill_formed(std::string_view text);

// The code points of `text`, ill-formed subparts read as U+FFFD.
std::u32string decode(std::string_view text);

// Appends `cp` as UTF-8; a surrogate or a value above U+10FFFF is written as
// U+FFFD.
void append(std::string& out, char32_t cp);

std::string encode(std::u32string_view code_points);

}  // namespace orrery::utf8
