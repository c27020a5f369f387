// WHATWG URL Standard: the basic URL parser, its serializer and the URL API's
// accessors and setters. Parsing never throws: invalid input is an error value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orrery {

// Why a parse failed. `message` names the validation error that made parsing
// fail (for example "invalid-URL-unit" or "host-invalid-code-point").
struct UrlError {
    std::string message;
};

// The basic URL parser's states that can be given as a state override. The URL
// API's setters use them, and URL Pattern canonicalizes components with them.
enum class UrlParserState {
    SchemeStart,
    Host,
    Hostname,
    Port,
    PathStart,
    OpaquePath,
    Query,
    Fragment,
};

// The origin of a URL: a tuple origin (scheme, host, port) or an opaque one.
struct UrlOrigin {
    bool opaque = true;
    std::string scheme;             // without ':'
    std::string host;               // serialized host
    std::optional<uint16_t> port;   // absent for the scheme's default port

    // "null" for an opaque origin, otherwise scheme "://" host [":" port].
    std::string serialize() const;
    friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

class Url {
public:
    // A URL record with no scheme, no host, an empty path and no query or
    // fragment ("a new URL" of the standard). Its href is ":" and it is useful
    // only as the starting point of a state-override parse.
    Url();

    // Parses `input` against an optional base URL.
    static std::expected<Url, UrlError> parse(std::string_view input,
                                              const Url* base = nullptr);
    // Parses `base` first; an unparsable base is an error.
    static std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);
    static bool can_parse(std::string_view input, const Url* base = nullptr);

    // The basic URL parser run on `input` with `url` given and a state override.
    // Returns false when the parser returns failure; `url` may then be partly
    // changed, exactly as the standard's algorithm leaves it.
    static bool parse_with_state_override(std::string_view input, Url& url,
                                          UrlParserState state_override);

    // Serializer output, kept up to date by the setters.
    const std::string& href() const { return href_; }
    UrlOrigin origin() const;

    // The URL API's getters: protocol() has the trailing ':', search() the
    // leading '?' and hash() the leading '#', each empty when absent or empty.
    std::string protocol() const;
    std::string_view scheme() const;  // without ':'
    std::string_view username() const;
    std::string_view password() const;
    std::string host() const;         // hostname plus ":port" when a port is set
    std::string_view hostname() const;
    std::string port() const;         // decimal, empty when absent
    std::optional<uint16_t> port_number() const;
    std::string_view pathname() const;
    std::string search() const;
    std::string hash() const;
    std::optional<std::string_view> query() const;     // without '?'
    std::optional<std::string_view> fragment() const;  // without '#'

    bool is_special() const;
    bool has_opaque_path() const;
    bool has_credentials() const;
    bool has_host() const;  // host is non-null (possibly the empty host)

    // The URL API's setters, with the standard's semantics (a value that does
    // not parse leaves the URL unchanged). set_href returns false on failure.
    bool set_href(std::string_view value);
    void set_protocol(std::string_view value);
    void set_username(std::string_view value);
    void set_password(std::string_view value);
    void set_host(std::string_view value);
    void set_hostname(std::string_view value);
    void set_port(std::string_view value);
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    std::string href_;
    // The rest of the representation is private to url.cpp.
};

// UTS #46 "domain to ASCII" as the URL Standard's host parser uses it
// (CheckHyphens=false, CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=
// be_strict, Transitional_Processing=false, VerifyDnsLength=be_strict,
// IgnoreInvalidPunycode=false).
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace orrery
