// Percent-encoding, percent-decoding and UTF-8 checks for the URL parser.
#include "url/url_internal.hpp"

namespace orrery {

namespace {

// The caller must have checked that c is a hexadecimal digit. Setting bit 0x20 turns upper case
// into lower case, so 'A' and 'a' both give 10.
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
    // Copies what follows the last encoded byte, or the whole input if none was encoded.
    out.append(input.data() + run, input.size() - run);
}

std::string percent_decode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        // A `%` without two hexadecimal digits after it is kept as it is, as in "%4" or "%zz".
        // Decoded output is not read again: "%2541" gives "%41".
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

}  // namespace orrery
