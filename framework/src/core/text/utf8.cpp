/*
 * Checks, repairs and converts UTF-8 text. Reading goes through decode_at, whose result says how
 * far to move on and whether the sequence was well formed; writing code points goes through
 * append, which replaces values that UTF-8 cannot express.
 */
#include "orrery/utf8.hpp"

namespace orrery::utf8 {

bool is_well_formed(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        // An ASCII byte is a complete character, so it needs no decoding.
        if (static_cast<std::uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const CodePoint cp = decode_at(text, i);
        if (!cp.well_formed) return false;
        i += cp.length;
    }
    return true;
}

std::string replace_ill_formed(std::string_view text) {
    if (is_well_formed(text)) return std::string(text);
    std::string out;
    // The result can be longer than the input, since a replacement character takes three bytes and
    // may stand for fewer.
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const CodePoint cp = decode_at(text, i);
        if (cp.well_formed) {
            out.append(text.substr(i, cp.length));
        } else {
            append(out, replacement_character);
        }
        i += cp.length;
    }
    return out;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    // Text never has more code points than bytes, so this is enough room.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = decode_at(text, i);
        out.push_back(cp.value);
        i += cp.length;
    }
    return out;
}

void append(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF have no UTF-8 form.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_character;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for example, splits into 4, 6 and 6 bits and gives E2 82 AC.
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

std::string encode(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t cp : code_points) append(out, cp);
    return out;
}

}  // namespace orrery::utf8
