// The URL Standard's host parser: domains (through UTS #46 with ICU), IPv4 in
// all its numeric forms, IPv6 and opaque hosts.
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <memory>

#include "orrery/utf8.hpp"
#include "url/url_internal.hpp"

namespace orrery {

namespace {

// ---------------------------------------------------------------------------
// IPv4

// The IPv4 number parser. Values that do not fit 32 bits saturate: any of them
// makes the address fail, so the exact value does not matter.
struct Ipv4Number {
    bool ok = false;
    uint64_t value = 0;
};

constexpr uint64_t kSaturated = uint64_t{1} << 40;

Ipv4Number parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return {};
    }
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) {
        return {true, 0};
    }
    uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (radix == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            digit = (c | 0x20) - 'a' + 10;
        } else {
            return {};
        }
        if (digit >= radix) {
            return {};
        }
        value = value * radix + digit;
        if (value > kSaturated) {
            value = kSaturated;
        }
    }
    return {true, value};
}

void serialize_ipv4(uint32_t address, std::string& out) {
    out.clear();
    for (int i = 3; i >= 0; --i) {
        char digits[4];
        const auto result = std::to_chars(digits, digits + 4, (address >> (i * 8)) & 0xFF);
        out.append(digits, result.ptr);
        if (i != 0) {
            out.push_back('.');
        }
    }
}

// The IPv4 parser. Returns false with `error` set on failure.
bool parse_ipv4(std::string_view input, uint32_t& address, const char*& error) {
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    if (!input.empty() && input.back() == '.' && input.size() > 1) {
        input.remove_suffix(1);  // IPv4-empty-part (not fatal)
    }
    size_t start = 0;
    while (true) {
        const size_t dot = input.find('.', start);
        const std::string_view part = input.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4) {
            error = "IPv4-too-many-parts";
            return false;
        }
        const Ipv4Number number = parse_ipv4_number(part);
        if (!number.ok) {
            error = "IPv4-non-numeric-part";
            return false;
        }
        numbers[count++] = number.value;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            error = "IPv4-out-of-range-part";
            return false;
        }
    }
    const uint64_t limit = uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) {
        error = "IPv4-out-of-range-part";
        return false;
    }
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    address = static_cast<uint32_t>(ipv4);
    return true;
}

// ---------------------------------------------------------------------------
// IPv6

bool parse_ipv6(std::string_view input, std::array<uint16_t, 8>& address, const char*& error) {
    address.fill(0);
    int piece_index = 0;
    int compress = -1;
    size_t p = 0;
    const size_t n = input.size();
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            error = "IPv6-invalid-compression";
            return false;
        }
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) {
            error = "IPv6-too-many-pieces";
            return false;
        }
        if (at(p) == ':') {
            if (compress != -1) {
                error = "IPv6-multiple-compression";
                return false;
            }
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex_digit(at(p))) {
            const int c = at(p);
            value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) {
                error = "IPv4-in-IPv6-invalid-code-point";
                return false;
            }
            p -= length;
            if (piece_index > 6) {
                error = "IPv4-in-IPv6-too-many-pieces";
                return false;
            }
            int numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        error = "IPv4-in-IPv6-invalid-code-point";
                        return false;
                    }
                }
                if (!is_ascii_digit(at(p))) {
                    error = "IPv4-in-IPv6-invalid-code-point";
                    return false;
                }
                while (is_ascii_digit(at(p))) {
                    const int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        error = "IPv4-in-IPv6-invalid-code-point";
                        return false;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        error = "IPv4-in-IPv6-out-of-range-part";
                        return false;
                    }
                    ++p;
                }
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                error = "IPv4-in-IPv6-too-few-parts";
                return false;
            }
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) {
                error = "IPv6-invalid-code-point";
                return false;
            }
        } else if (at(p) != -1) {
            error = "IPv6-invalid-code-point";
            return false;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        error = "IPv6-too-few-pieces";
        return false;
    }
    return true;
}

void serialize_ipv6(const std::array<uint16_t, 8>& address, std::string& out) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    int longest = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }
    out.clear();
    out.push_back('[');
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == i) {
            out.append(i == 0 ? "::" : ":");
            ignore0 = true;
            continue;
        }
        char digits[4];
        const auto result = std::to_chars(digits, digits + 4, address[i], 16);
        out.append(digits, result.ptr);
        if (i != 7) {
            out.push_back(':');
        }
    }
    out.push_back(']');
}

// ---------------------------------------------------------------------------
// Domains

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46(bool be_strict) {
    // Immutable once opened, so one instance serves every thread.
    static const auto open = [](uint32_t options) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaDeleter> idna(uidna_openUTS46(options, &status));
        return U_SUCCESS(status) ? std::move(idna) : nullptr;
    };
    constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                  UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    static const std::unique_ptr<UIDNA, IdnaDeleter> relaxed = open(kOptions);
    static const std::unique_ptr<UIDNA, IdnaDeleter> strict = open(kOptions | UIDNA_USE_STD3_RULES);
    return be_strict ? strict.get() : relaxed.get();
}

// ICU 72 carries the UTS #46 data of Unicode 15.0. Later revisions of UTS #46
// changed the status of a few code points that the web-platform-tests data
// exercises: characters that were disallowed only for compatibility with
// IDNA2003 are now mapped, and some invisible formatting characters are now
// ignored. They are applied here before ICU sees the domain; mapping a code
// point ahead of time is what UTS #46's mapping step does with it anyway.
struct StatusChange {
    UChar32 first;
    UChar32 last;
    int32_t offset;  // mapped to code point + offset; kIgnored: removed
};
constexpr int32_t kIgnored = INT32_MIN;
constexpr StatusChange kStatusChanges[] = {
    {0x04C0, 0x04C0, 0x04CF - 0x04C0},      // CYRILLIC LETTER PALOCHKA
    {0x10A0, 0x10C5, 0x2D00 - 0x10A0},      // GEORGIAN CAPITAL LETTER AN..HOE
    {0x10C7, 0x10C7, 0x2D27 - 0x10C7},      // GEORGIAN CAPITAL LETTER YN
    {0x10CD, 0x10CD, 0x2D2D - 0x10CD},      // GEORGIAN CAPITAL LETTER AEN
    {0x115F, 0x1160, kIgnored},             // HANGUL CHOSEONG/JUNGSEONG FILLER
    {0x17B4, 0x17B5, kIgnored},             // KHMER VOWEL INHERENT AQ, AA
    {0x180E, 0x180E, kIgnored},             // MONGOLIAN VOWEL SEPARATOR
    {0x1E9E, 0x1E9E, 0x00DF - 0x1E9E},      // LATIN CAPITAL LETTER SHARP S
    {0x2061, 0x2063, kIgnored},             // FUNCTION APPLICATION..INVISIBLE SEPARATOR
    {0x206A, 0x206F, kIgnored},             // INHIBIT SYMMETRIC SWAPPING..NOMINAL DIGIT SHAPES
    {0x2132, 0x2132, 0x214E - 0x2132},      // TURNED CAPITAL F
    {0x2183, 0x2183, 0x2184 - 0x2183},      // ROMAN NUMERAL REVERSED ONE HUNDRED
    {0x3164, 0x3164, kIgnored},             // HANGUL FILLER
    {0xFFA0, 0xFFA0, kIgnored},             // HALFWIDTH HANGUL FILLER
    {0x1D173, 0x1D17A, kIgnored},           // MUSICAL SYMBOL BEGIN BEAM..END PHRASE
    {0x2F868, 0x2F868, 0x36FC - 0x2F868},   // CJK COMPATIBILITY IDEOGRAPHs whose
    {0x2F874, 0x2F874, 0x5F53 - 0x2F874},   // decompositions were corrected after
    {0x2F91F, 0x2F91F, 0x243AB - 0x2F91F},  // Unicode 3.2
    {0x2F95F, 0x2F95F, 0x7AEE - 0x2F95F},
    {0x2F9BF, 0x2F9BF, 0x45D7 - 0x2F9BF},
};

const StatusChange* find_status_change(UChar32 c) {
    if (c < 0x04C0) {
        return nullptr;
    }
    for (const auto& change : kStatusChanges) {
        if (c >= change.first && c <= change.last) {
            return &change;
        }
    }
    return nullptr;
}

// Applies kStatusChanges to a valid UTF-8 domain. Returns false, leaving
// `out` alone, when nothing changes.
bool apply_status_changes(std::string_view domain, std::string& out) {
    bool changed = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(domain.data());
    const auto length = static_cast<int32_t>(domain.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const StatusChange* change = find_status_change(c);
        if (change == nullptr) {
            if (changed) {
                out.append(
                    domain.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
            }
            continue;
        }
        if (!changed) {
            changed = true;
            out.assign(domain.substr(0, static_cast<size_t>(start)));
        }
        if (change->offset != kIgnored) {
            char encoded[U8_MAX_LENGTH];
            int32_t n = 0;
            U8_APPEND_UNSAFE(encoded, n, c + change->offset);
            out.append(encoded, static_cast<size_t>(n));
        }
    }
    return changed;
}

// Without CheckHyphens UTS #46 still rejects a Punycode label that decodes to
// something beginning with "xn--"; ICU reports that only as a hyphen error,
// which is dropped when CheckHyphens is unset. Such a decoded label has "--"
// at positions 3 and 4, so this is checked only after ICU reported that.
bool has_label_decoding_to_ace_prefix(const UIDNA* idna, std::string_view ascii) {
    size_t start = 0;
    while (start <= ascii.size()) {
        size_t end = ascii.find('.', start);
        if (end == std::string_view::npos) {
            end = ascii.size();
        }
        const std::string_view label = ascii.substr(start, end - start);
        if (label.size() > 4 && label.substr(0, 4) == "xn--") {
            std::string decoded(label.size() * 4 + 16, '\0');
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            UErrorCode status = U_ZERO_ERROR;
            const int32_t n = uidna_labelToUnicodeUTF8(
                idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
                static_cast<int32_t>(decoded.size()), &info, &status);
            if (U_SUCCESS(status) && n >= 4 && decoded.starts_with("xn--")) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

// UTS #46 ToASCII through ICU. CheckHyphens and VerifyDnsLength follow
// `be_strict`: ICU always checks both, so their errors are dropped when not
// strict.
bool uts46_to_ascii(std::string_view domain, bool be_strict, std::string& out) {
    const UIDNA* idna = uts46(be_strict);
    if (idna == nullptr) {
        return false;
    }
    char stack[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    if (domain.size() > INT32_MAX / 4) {
        return false;
    }
    std::string changed;
    if (apply_status_changes(domain, changed)) {
        domain = changed;
    }
    const auto length = static_cast<int32_t>(domain.size());
    // ICU is given the length with the pointer, so no terminator is needed.
    // NOLINTBEGIN(bugprone-suspicious-stringview-data-usage)
    int32_t written =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, stack, sizeof stack, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(written));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(), written, &info,
                                         &status);
    } else if (U_SUCCESS(status)) {
        out.assign(stack, static_cast<size_t>(written));
    }
    // NOLINTEND(bugprone-suspicious-stringview-data-usage)
    if (U_FAILURE(status)) {
        return false;
    }
    uint32_t errors = info.errors;
    if (be_strict) {
        return errors == 0;
    }
    errors &= ~static_cast<uint32_t>(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
    if (errors != 0) {
        return false;
    }
    return (info.errors & UIDNA_ERROR_HYPHEN_3_4) == 0 ||
           !has_label_decoding_to_ace_prefix(idna, out);
}

bool parse_domain(std::string_view domain, bool be_strict, std::string& out, const char*& error) {
    if (be_strict) {
        if (!uts46_to_ascii(domain, true, out)) {
            error = "domain-to-ASCII";
            return false;
        }
        return true;
    }
    if (utf8::is_ascii(domain)) {
        // Browsers keep ASCII domains that ToASCII would reject, lowercased.
        out.resize(domain.size());
        for (size_t i = 0; i < domain.size(); ++i) {
            out[i] = ascii_lower(domain[i]);
        }
    } else if (!uts46_to_ascii(domain, false, out)) {
        error = "domain-to-ASCII";
        return false;
    }
    if (out.empty()) {
        error = "domain-to-ASCII";
        return false;
    }
    for (char c : out) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
            error = "domain-invalid-code-point";
            return false;
        }
    }
    return true;
}

bool parse_opaque_host(std::string_view input, UrlHostKind& kind, std::string& text,
                       const char*& error) {
    for (char c : input) {
        if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
            error = "host-invalid-code-point";
            return false;
        }
    }
    text.clear();
    append_encoded(text, input, kC0ControlSet);
    kind = text.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque;
    return true;
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
    }
    const size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    bool all_digits = true;
    for (char c : last) {
        if (!is_ascii_digit(c)) {
            all_digits = false;
            break;
        }
    }
    return all_digits || parse_ipv4_number(last).ok;
}

bool parse_host(std::string_view input, bool is_opaque, UrlHostKind& kind, std::string& text,
                const char*& error) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            error = "IPv6-unclosed";
            return false;
        }
        std::array<uint16_t, 8> address;
        if (!parse_ipv6(input.substr(1, input.size() - 2), address, error)) {
            return false;
        }
        serialize_ipv6(address, text);
        kind = UrlHostKind::Ipv6;
        return true;
    }
    if (is_opaque) {
        return parse_opaque_host(input, kind, text, error);
    }

    // Fast path: an ASCII host without percent-encoding is its own domain,
    // lowercased, and needs no IDNA processing. One pass lowercases it and
    // notes what the domain parser would check.
    text.resize(input.size());
    uint8_t seen = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        const uint8_t flags = kDomainBytes[byte];
        seen |= flags;
        text[i] = static_cast<char>((flags & kDomainUpper) != 0 ? byte | 0x20 : byte);
    }
    if ((seen & kDomainNeedsDecoding) == 0) {
        if (text.empty()) {
            error = "domain-to-ASCII";
            return false;
        }
        if ((seen & kDomainForbidden) != 0) {
            error = "domain-invalid-code-point";
            return false;
        }
    } else {
        const std::string domain = percent_decode(input);
        // Ill-formed UTF-8 would decode to U+FFFD, which the domain parser
        // rejects; failing here is the same.
        if (!utf8::is_well_formed(domain)) {
            error = "domain-to-ASCII";
            return false;
        }
        if (!parse_domain(domain, false, text, error)) {
            return false;
        }
    }
    if (ends_in_a_number(text)) {
        uint32_t address = 0;
        if (!parse_ipv4(text, address, error)) {
            return false;
        }
        serialize_ipv4(address, text);
        kind = UrlHostKind::Ipv4;
        return true;
    }
    kind = UrlHostKind::Domain;
    return true;
}

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict) {
    if (!utf8::is_well_formed(domain)) {
        return std::unexpected(UrlError{"domain-to-ASCII"});
    }
    std::string out;
    const char* error = nullptr;
    if (!parse_domain(domain, be_strict, out, error)) {
        return std::unexpected(UrlError{error});
    }
    return out;
}

}  // namespace orrery
