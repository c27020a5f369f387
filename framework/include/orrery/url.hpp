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
    std::string scheme;            // without ':'
    std::string host;              // serialized host
    std::optional<uint16_t> port;  // absent for the scheme's default port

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
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);
    // Parses `base` first; an unparsable base is an error.
    static std::expected<Url, UrlError> parse(std::string_view input, std::string_view base);
    static bool can_parse(std::string_view input, const Url* base = nullptr);

    // The basic URL parser run on `input` with `url` given and a state override.
    // Returns false when the parser returns failure; `url` may then be partly
    // changed, exactly as the standard's algorithm leaves it. The early
    // returns that are not failures (a scheme change the scheme state refuses,
    // a host or port that ends the override) return true. Leading and trailing
    // spaces are kept; tabs and newlines are removed, as the standard says.
    // Starting in the query or fragment state on a URL without a query or
    // fragment first gives it the empty one, and starting in the opaque path
    // state on a URL whose path is a list first gives it the empty opaque
    // path, as URL Pattern does with its new URL record.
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
    std::string host() const;  // hostname plus ":port" when a port is set
    std::string_view hostname() const;
    std::string port() const;  // decimal, empty when absent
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

    // The URL API's setters, with the standard's semantics: a value that does
    // not parse changes nothing, except where the standard keeps what was
    // parsed before the failure (set_host("example.com:99999") sets the host
    // and keeps the old port). set_href returns false on failure.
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

    // Direct assignments to the URL record's components, as algorithms built
    // on the parser perform them ("set dummyURL's scheme to protocolValue",
    // "set the username given dummyURL and value", "set dummyURL's path to the
    // empty string"). Unlike the URL API's setters they parse nothing and make
    // no "cannot have a username/password/port" check.
    void assign_scheme(std::string_view scheme);     // taken as is; expected lowercase ASCII
    void assign_username(std::string_view value);    // UTF-8 percent-encoded (userinfo set)
    void assign_password(std::string_view value);    // UTF-8 percent-encoded (userinfo set)
    void assign_opaque_path(std::string_view path);  // taken as is; the path becomes opaque
    void assign_query(std::optional<std::string_view> query);        // taken as is
    void assign_fragment(std::optional<std::string_view> fragment);  // taken as is

  private:
    friend struct UrlInternals;  // the parser in framework/src/core/url/

    static constexpr uint32_t kAbsent = UINT32_MAX;

    // href_ holds the serialization; the offsets below delimit its parts:
    //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
    //   ["?" query] ["#" fragment]
    std::string href_ = ":";
    uint32_t scheme_end_ = 0;    // index of the ':' after the scheme
    uint32_t username_end_ = 1;  // username is [scheme_end_ + 3, username_end_)
    uint32_t host_start_ = 1;    // host is [host_start_, host_end_)
    uint32_t host_end_ = 1;
    uint32_t path_start_ = 1;            // path is [path_start_, query or fragment or end)
    uint32_t query_start_ = kAbsent;     // index of '?', or kAbsent
    uint32_t fragment_start_ = kAbsent;  // index of '#', or kAbsent
    uint32_t port_ = kAbsent;            // the port, or kAbsent
    uint8_t host_kind_ = 0;              // UrlHostKind of url_internal.hpp (0: null host)
    // The serialization has no place for credentials without a host; a record
    // given them by assign_username/assign_password keeps them here as
    // "username:password" (both percent-encoded, so neither holds ':').
    std::string hostless_credentials_;
    bool opaque_path_ = false;
    bool special_ = false;
};

// The URL Standard's "domain parser": UTS #46 ToASCII with CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength set to be_strict, CheckBidi and
// CheckJoiners set, Transitional_Processing and IgnoreInvalidPunycode unset.
// When be_strict is false an ASCII domain is only lowercased (as browsers do),
// and a result that is empty or holds a forbidden domain code point fails.
// `domain` is UTF-8; ill-formed UTF-8 fails.
//
// Unicode version: UTS #46 runs on the data of the ICU library the framework
// is linked with, Unicode 15.0 for Debian 12's ICU 72 (the later UTS #46
// status changes of code points that 15.0 already has are applied on top). A
// code point first assigned in a later Unicode version is unassigned to that
// ICU, so a domain that holds one fails, as UTS #46 requires of unassigned
// code points, until the framework is built against a newer ICU. The URL
// parser's hosts go through this function.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict);

}  // namespace orrery
