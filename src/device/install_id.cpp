/*
 * Turns machine identifiers into the install id of the device record, by one of two routes. For
 * macOS it picks the UUID text out of ioreg's output. For Linux it reads a short file, checks that
 * it holds a machine id, and derives a UUID from it with HMAC-SHA256, so the record carries a
 * value tied to the application instead of the machine id itself. Input that does not fit yields
 * nothing, which lets the caller choose a fallback.
 */
#include "device/install_id.hpp"

#include <array>
#include <cstdint>
#include <fstream>

#include <orrery/utf8.hpp>

#include "device/digest.hpp"

namespace vorpel {
namespace {

// Start of the code point that ends just before `end` in valid UTF-8.
size_t previous_start(std::string_view s, size_t end) {
    // Needs end above 0. For U+00A0, bytes C2 A0, ending at 2, index 1 is a continuation byte, so
    // the result is 0.
    size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

// Unicode White_Space, plus the double quote that ioreg wraps values in.
bool is_trimmed(char32_t c) {
    switch (c) {
        case U'"':
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return (c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A);
    }
}

}  // namespace

// The first line that mentions IOPlatformUUID decides, and later ones are not looked at. From
// "IOPlatformUUID" = "AB-12" the part after the last equals sign is kept and its spaces and quotes
// are trimmed, leaving AB-12. Without an equals sign the whole line is trimmed and returned.
std::optional<std::string> extract_platform_uuid(std::string_view ioreg_output) {
    // Repaired first, because the trimming below steps through whole code points and relies on
    // valid UTF-8.
    const std::string text = orrery::utf8::replace_ill_formed(ioreg_output);
    const std::string_view all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(start, end - start);
        if (line.find("IOPlatformUUID") != std::string_view::npos) {
            const size_t eq = line.rfind('=');
            std::string_view value = eq == std::string_view::npos ? line : line.substr(eq + 1);
            size_t b = 0;
            while (b < value.size()) {
                const orrery::utf8::CodePoint cp = orrery::utf8::decode_at(value, b);
                if (!is_trimmed(cp.value)) break;
                b += cp.length;
            }
            size_t e = value.size();
            // Stops at b, so a value made up only of trimmed characters gives an empty string, not
            // nothing.
            while (e > b) {
                const size_t p = previous_start(value, e);
                if (!is_trimmed(orrery::utf8::decode_at(value, p).value)) break;
                e = p;
            }
            return std::string(value.substr(b, e - b));
        }
        // The last line has no line feed after it; stopping here keeps start from passing the end.
        if (end == all.size()) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> app_specific_machine_id(std::string_view machine_id_text,
                                                   std::string_view app_identifier) {
    // Only one line feed is dropped. A carriage return or a second line feed makes the length
    // wrong and the text is refused.
    if (!machine_id_text.empty() && machine_id_text.back() == '\n') {
        machine_id_text.remove_suffix(1);
    }
    if (machine_id_text.size() != 32) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> key{};
    bool all_zero = true;
    for (size_t i = 0; i < 32; ++i) {
        const char c = machine_id_text[i];
        int v = 0;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // Two digits share a byte, the first ending up in the high half: "4f" gives 0x04, then
        // 0x4F.
        key[i / 2] = static_cast<std::uint8_t>(key[i / 2] << 4 | v);
        all_zero = all_zero && v == 0;
    }
    if (all_zero) {
        return std::nullopt;
    }

    // The machine id is the key and the application identifier the message, so the same pair gives
    // the same UUID on each run.
    auto derived = hmac_sha256(key, bytes_of(app_identifier));
    if (!derived) {
        return std::nullopt;
    }
    Sha256Digest& mac = *derived;
    // Mark the first 128 bits as a random (version 4, RFC 4122 variant) UUID.
    mac[6] = static_cast<std::uint8_t>((mac[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF.
    mac[8] = static_cast<std::uint8_t>((mac[8] & 0x3F) | 0x80);

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string uuid;
    uuid.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) uuid.push_back('-');
        uuid.push_back(digits[mac[i] >> 4]);
        uuid.push_back(digits[mac[i] & 0x0F]);
    }
    return uuid;
}

std::optional<std::string> read_linux_install_id(const char* path,
                                                 std::string_view app_identifier) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    // A machine id is 33 bytes; read a little more so longer junk is refused.
    std::string text(64, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer ends the read early; gcount still tells how many bytes
    // arrived, and the padding is cut off.
    text.resize(static_cast<size_t>(file.gcount()));
    return app_specific_machine_id(text, app_identifier);
}

}  // namespace vorpel
