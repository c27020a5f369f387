/*
 * Reads and writes semantic versions and builds images from raw RGBA pixels, refusing malformed
 * input with an Error that says what was wrong. SemVer::parse cuts the build and pre-release parts
 * off the end before it reads the three numbers, and to_string joins the pieces again. Both forms
 * of Image::from_rgba use one size check; the one that takes a span copies the pixels and hands
 * them to the one that takes them over.
 */
#include "orrery/config.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace orrery {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
    // The test for empty text is needed because all_of is true for an empty range.
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<uint64_t> parse_number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value past the 64-bit limit, such as 18446744073709551616, is reported by from_chars as an
    // error, not wrapped.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]. Pre-release
// identifiers that are all digits may not have a leading zero; build
// identifiers may.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
    if (text.empty()) {
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part comes from a dot at either end or from two in a row, as in "a..b".
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) {
            return false;
        }
        // Concerns all-digit parts only: with the flag set "rc.01" is refused, while "rc.01a" is
        // allowed.
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 &&
            part.front() == '0') {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

}  // namespace

std::expected<SemVer, Error> SemVer::parse(std::string_view text) {
    const auto fail = [text](std::string_view why) {
        return std::unexpected(Error{"version \"" + std::string(text) +
                                     "\" is not a semantic version: " + std::string(why)});
    };
    std::string_view rest = text;
    std::string_view build_part;
    bool has_build = false;
    // The plus is looked for before the dash because a build part may contain dashes: "1.2.3+b-7"
    // has no pre-release.
    if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
        build_part = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    std::string_view pre_part;
    bool has_pre = false;
    // The first dash starts the pre-release and later ones belong to it: "1.0.0-a-b" gives "a-b".
    if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
        pre_part = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }

    SemVer version;
    uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    size_t start = 0;
    for (size_t i = 0; i < 3; ++i) {
        const size_t dot = rest.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) {
            return fail("expected major.minor.patch");
        }
        const std::string_view number =
            rest.substr(start, last ? std::string_view::npos : dot - start);
        const auto value = parse_number(number);
        if (!value) {
            std::string why = "\"";
            why += number;
            why += "\" is not a number without leading zeros that fits in 64 bits";
            return fail(why);
        }
        *fields[i] = *value;
        // On the last turn dot is npos and the sum wraps to 0, but start is not read again.
        start = dot + 1;
    }
    // The flags tell "1.2.3-" from "1.2.3": the part is empty in both, but only the first is an
    // error.
    if (has_pre && !valid_identifiers(pre_part, true)) {
        return fail("invalid pre-release part");
    }
    if (has_build && !valid_identifiers(build_part, false)) {
        return fail("invalid build part");
    }
    version.pre_release = pre_part;
    version.build = build_part;
    return version;
}

// An empty part gets no separator. parse leaves a part empty only where the text had none, so a
// parsed version gives its own text back.
std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        text += "-" + pre_release;
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

namespace {

// An error when `bytes` is not width * height * 4 (which may not fit in 64
// bits).
std::optional<Error> wrong_rgba_size(uint32_t width, uint32_t height, size_t bytes) {
    // Two 32-bit factors cannot overflow 64 bits, but their product times 4 can, so the byte count
    // is divided instead. The remainder test matters: 2 by 3 pixels need 24 bytes, and 26 / 4 is 6
    // as well.
    const uint64_t pixels = uint64_t{width} * height;
    if (bytes % 4 == 0 && pixels == bytes / 4) return std::nullopt;
    // Where the byte count does not fit in 64 bits, the message leaves the multiplication written
    // out.
    const std::string needed =
        pixels > UINT64_MAX / 4 ? std::to_string(pixels) + " × 4" : std::to_string(pixels * 4);
    return Error{"an RGBA image of " + std::to_string(width) + " by " + std::to_string(height) +
                 " pixels needs " + needed + " bytes, not " + std::to_string(bytes)};
}

}  // namespace

std::expected<Image, Error> Image::from_rgba(uint32_t width, uint32_t height,
                                             std::span<const uint8_t> rgba) {
    // Checked before the copy, so that a wrong size copies nothing.
    if (auto wrong = wrong_rgba_size(width, height, rgba.size())) {
        return std::unexpected(std::move(*wrong));
    }
    return from_rgba(width, height, Pixels(rgba.begin(), rgba.end()));
}

// The pixels are moved from only after the size check has passed, so on an error the caller still
// has them.
std::expected<Image, Error> Image::from_rgba(uint32_t width, uint32_t height, Pixels&& rgba) {
    if (auto wrong = wrong_rgba_size(width, height, rgba.size())) {
        return std::unexpected(std::move(*wrong));
    }
    Image image;
    image.width_ = width;
    image.height_ = height;
    // An image of zero width or height has no bytes and gets no buffer, so rgba_ stays as a new
    // Image has it.
    if (!rgba.empty()) image.rgba_ = std::make_shared<const Pixels>(std::move(rgba));
    return image;
}

}  // namespace orrery
