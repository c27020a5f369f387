// Percent-encoding, percent-decoding and UTF-8 checks for the URL parser.
#include "url/url_internal.hpp"

namespace orrery {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

}  // namespace

void append_encoded(std::string& out, std::string_view input, EncodeSet set) {
    // Runs of bytes outside the set are copied whole.
    size_t run = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (in_encode_set(byte, set)) {
            out.append(input.data() + run, i - run);
            append_encoded(out, byte, set);
            run = i + 1;
        }
    }
    out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            output.push_back(
                static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            output.push_back(input[i]);
        }
    }
    return output;
}

namespace {

// The Encoding Standard's UTF-8 decoder, reporting each code point's bytes or
// an error. `emit(start, length)` gets each well-formed sequence; `error()` is
// called once for each ill-formed one. Returns true if there was no error.
template <typename Emit, typename Error>
bool decode_utf8(std::string_view input, Emit&& emit, Error&& error) {
    bool ok = true;
    size_t i = 0;
    const size_t n = input.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte < 0x80) {
            emit(i, 1);
            ++i;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            needed = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            needed = 2;
            if (byte == 0xE0) {
                lower = 0xA0;
            } else if (byte == 0xED) {
                upper = 0x9F;
            }
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            needed = 3;
            if (byte == 0xF0) {
                lower = 0x90;
            } else if (byte == 0xF4) {
                upper = 0x8F;
            }
        } else {
            ok = false;
            error();
            ++i;
            continue;
        }
        size_t j = i + 1;
        int seen = 0;
        bool bad = false;
        while (seen < needed) {
            if (j >= n) {
                bad = true;
                break;
            }
            const auto next = static_cast<unsigned char>(input[j]);
            if (next < lower || next > upper) {
                bad = true;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            ++seen;
            ++j;
        }
        if (bad) {
            // The bytes consumed so far form one ill-formed sequence; the byte
            // that broke it is decoded afresh.
            ok = false;
            error();
            i = j;
            continue;
        }
        emit(i, j - i);
        i = j;
    }
    return ok;
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
    for (char c : input) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return decode_utf8(
                input, [](size_t, size_t) {}, [] {});
        }
    }
    return true;
}

std::string utf8_replace_invalid(std::string_view input) {
    std::string output;
    output.reserve(input.size() + 8);
    decode_utf8(
        input, [&](size_t start, size_t length) { output.append(input.substr(start, length)); },
        [&] { output.append("\xEF\xBF\xBD"); });
    return output;
}

}  // namespace orrery
