// Internal pieces of the WHATWG URL parser shared by the files of src/url/:
// the URL record the state machine works on, the host parser and the
// percent-encode sets. Nothing here is public API.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/url.hpp"

namespace orrery {

enum class UrlHostKind : uint8_t {
    Null = 0,  // the URL has no host
    Empty,     // the empty host
    Domain,
    Ipv4,
    Ipv6,
    Opaque,
};

// A URL record with its components held apart, as the parser's state machine
// and the setters change them. Hosts are kept serialized; a list path is kept
// as its serialization ("/a/b" for « "a", "b" », "" for « »), which is
// unambiguous because a path segment never holds '/'.
struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    UrlHostKind host_kind = UrlHostKind::Null;
    std::string host;
    std::optional<uint16_t> port;
    bool opaque_path = false;
    std::string path;
    bool has_query = false;  // the query is null unless has_query
    std::string query;
    bool has_fragment = false;  // the fragment is null unless has_fragment
    std::string fragment;

    void start_query() {
        has_query = true;
        query.clear();
    }
    void drop_query() {
        has_query = false;
        query.clear();
    }
    void start_fragment() {
        has_fragment = true;
        fragment.clear();
    }
    void drop_fragment() {
        has_fragment = false;
        fragment.clear();
    }
    // Frees strings whose storage grew past `limit` bytes, so that a record
    // kept for reuse does not hold on to the memory of one huge URL.
    void release_storage_above(size_t limit) {
        for (std::string* s : {&scheme, &username, &password, &host, &path, &query, &fragment}) {
            if (s->capacity() > limit) {
                std::string().swap(*s);
            }
        }
    }
    // Back to a new URL record, keeping the strings' storage for reuse.
    void clear() {
        scheme.clear();
        username.clear();
        password.clear();
        host_kind = UrlHostKind::Null;
        host.clear();
        port.reset();
        opaque_path = false;
        path.clear();
        drop_query();
        drop_fragment();
    }
};

// The host parser. `input` is valid UTF-8. On success sets `kind` and the
// serialized host `text`; on failure returns false, sets `error` to the name of
// the validation error and leaves `text` unspecified.
bool parse_host(std::string_view input, bool is_opaque, UrlHostKind& kind, std::string& text,
                const char*& error);

// The basic URL parser without its shortcut for common absolute URLs (every
// input goes through the state machine), for tests and fuzzers that hold the
// shortcut to the state machine's results.
std::expected<Url, UrlError> parse_url_without_shortcut(std::string_view input,
                                                        const Url* base = nullptr);

// The ends-in-a-number checker: whether the host parser would take the
// (ASCII, lowercased) domain for an IPv4 address.
bool ends_in_a_number(std::string_view domain);

// A forbidden host code point (all are ASCII).
constexpr bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// A forbidden domain code point: a forbidden host code point, a C0 control,
// '%' or DEL.
constexpr bool is_forbidden_domain_byte(unsigned char c) {
    return c < 0x20 || c == '%' || c == 0x7F || is_forbidden_host_byte(c);
}

// What the host parser's fast path for ASCII domains needs to know of a byte.
enum DomainByte : uint8_t {
    kDomainUpper = 1 << 0,          // ASCII upper-case letter
    kDomainForbidden = 1 << 1,      // forbidden domain code point
    kDomainNeedsDecoding = 1 << 2,  // '%' or non-ASCII: percent-decoding and IDNA
};

namespace url_detail {
constexpr std::array<uint8_t, 256> make_domain_bytes() {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const auto c = static_cast<unsigned char>(b);
        if (c >= 'A' && c <= 'Z') {
            table[b] |= kDomainUpper;
        }
        if (is_forbidden_domain_byte(c)) {
            table[b] |= kDomainForbidden;
        }
        if (c == '%' || c >= 0x80) {
            table[b] |= kDomainNeedsDecoding;
        }
    }
    return table;
}
}  // namespace url_detail

inline constexpr std::array<uint8_t, 256> kDomainBytes = url_detail::make_domain_bytes();

// Percent-encode sets, as bit flags of a table indexed by byte. Every byte of
// 0x80 and above belongs to every set, which makes encoding the bytes of
// valid UTF-8 one by one the same as UTF-8 percent-encoding code points.
enum EncodeSet : uint8_t {
    kC0ControlSet = 1 << 0,
    kFragmentSet = 1 << 1,
    kQuerySet = 1 << 2,
    kSpecialQuerySet = 1 << 3,
    kPathSet = 1 << 4,
    kUserinfoSet = 1 << 5,
    kComponentSet = 1 << 6,
};

namespace url_detail {
constexpr std::array<uint8_t, 256> make_encode_set_table() {
    std::array<uint8_t, 256> table{};
    auto add = [&table](std::string_view bytes, uint8_t sets) {
        for (char c : bytes) {
            table[static_cast<unsigned char>(c)] |= sets;
        }
    };
    constexpr uint8_t kAll = kC0ControlSet | kFragmentSet | kQuerySet | kSpecialQuerySet |
                             kPathSet | kUserinfoSet | kComponentSet;
    // The C0 control percent-encode set: C0 controls and everything above '~'.
    for (int b = 0; b < 0x20; ++b) {
        table[b] = kAll;
    }
    for (int b = 0x7F; b < 0x100; ++b) {
        table[b] = kAll;
    }
    // Each larger set contains the ones it is built from.
    constexpr uint8_t kFromQuery =
        kQuerySet | kSpecialQuerySet | kPathSet | kUserinfoSet | kComponentSet;
    constexpr uint8_t kFromPath = kPathSet | kUserinfoSet | kComponentSet;
    constexpr uint8_t kFromUserinfo = kUserinfoSet | kComponentSet;
    add(" \"<>`", kFragmentSet);
    add(" \"#<>", kFromQuery);
    add("'", kSpecialQuerySet);
    add("?^`{}", kFromPath);
    add("/:;=@[\\]|", kFromUserinfo);
    add("$%&+,", kComponentSet);
    return table;
}

}  // namespace url_detail

inline constexpr std::array<uint8_t, 256> kEncodeSetTable = url_detail::make_encode_set_table();

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kEncodeSetTable[byte] & set) != 0;
}

// Appends `byte`, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
    if (in_encode_set(byte, set)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(encoded, 3);
    } else {
        out.push_back(static_cast<char>(byte));
    }
}

// UTF-8 percent-encodes `input` (valid UTF-8) with `set`, appending to `out`.
void append_encoded(std::string& out, std::string_view input, EncodeSet set);

// Percent-decodes `input` into bytes.
std::string percent_decode(std::string_view input);

inline bool is_ascii_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

}  // namespace orrery
