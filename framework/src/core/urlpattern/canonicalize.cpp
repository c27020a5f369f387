#include "urlpattern/canonicalize.hpp"

#include <array>
#include <utility>

#include "orrery/url.hpp"

namespace orrery::urlpattern {

namespace {

constexpr std::string_view kDummyUrl = "https://dummy.invalid/";

std::unexpected<UrlPatternError> invalid(std::string_view what, std::string_view value) {
    return std::unexpected(
        UrlPatternError{"invalid " + std::string(what) + " '" + std::string(value) + "'"});
}

// "Create a dummy URL". It always parses; the fallback only keeps the code
// total should the parser ever disagree.
Url dummy_url() {
    auto parsed = Url::parse(kDummyUrl);
    return parsed ? std::move(*parsed) : Url();
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    static constexpr std::array<std::string_view, 6> kSpecial = {"ftp",   "file", "http",
                                                                 "https", "ws",   "wss"};
    for (const auto s : kSpecial) {
        if (s == scheme) {
            return true;
        }
    }
    return false;
}

std::optional<std::string_view> default_port(std::string_view scheme) {
    if (scheme == "ftp") {
        return "21";
    }
    if (scheme == "http" || scheme == "ws") {
        return "80";
    }
    if (scheme == "https" || scheme == "wss") {
        return "443";
    }
    return std::nullopt;
}

Canonical canonicalize_protocol(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // The protocol setter's state override has restrictions meant for
    // changing an existing URL; parsing a whole dummy URL has none.
    std::string input(value);
    input += "://dummy.invalid/";
    auto url = Url::parse(input);
    if (!url) {
        return invalid("protocol", value);
    }
    return std::string(url->scheme());
}

Canonical canonicalize_username(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url url = dummy_url();
    url.assign_username(value);
    return std::string(url.username());
}

Canonical canonicalize_password(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url url = dummy_url();
    url.assign_password(value);
    return std::string(url.password());
}

Canonical canonicalize_hostname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url url = dummy_url();
    if (!Url::parse_with_state_override(value, url, UrlParserState::Hostname)) {
        return invalid("hostname", value);
    }
    return std::string(url.hostname());
}

Canonical canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (const char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            return invalid("IPv6 hostname", value);
        }
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

Canonical canonicalize_port(std::string_view value) {
    return canonicalize_port_for_protocol(value, "");
}

Canonical canonicalize_port_for_protocol(std::string_view value, std::string_view protocol) {
    if (value.empty()) {
        return std::string();
    }
    // The dummy URL carries the scheme so that its default port is dropped.
    Url url = dummy_url();
    url.assign_scheme(protocol);
    if (!Url::parse_with_state_override(value, url, UrlParserState::Port)) {
        return invalid("port", value);
    }
    return url.port();
}

Canonical canonicalize_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    // The parser would make a leading "/" of its own; "/-" stands in for it
    // (the "-" keeps a leading "." from being read as a dot segment) and is
    // removed again below.
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    Url url = dummy_url();
    // The pathname setter empties the path, then parses in path start state.
    url.set_pathname(modified);
    std::string result(url.pathname());
    if (!leading_slash) {
        result.erase(0, std::min<size_t>(2, result.size()));
    }
    return result;
}

Canonical canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url url = dummy_url();
    url.assign_opaque_path("");
    if (!Url::parse_with_state_override(value, url, UrlParserState::OpaquePath)) {
        return invalid("pathname", value);
    }
    return std::string(url.pathname());
}

Canonical canonicalize_search(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url url = dummy_url();
    url.assign_query("");
    if (!Url::parse_with_state_override(value, url, UrlParserState::Query)) {
        return invalid("search", value);
    }
    return std::string(url.query().value_or(""));
}

Canonical canonicalize_hash(std::string_view value) {
    if (value.empty()) {
        return std::string();
    }
    Url url = dummy_url();
    url.assign_fragment("");
    if (!Url::parse_with_state_override(value, url, UrlParserState::Fragment)) {
        return invalid("hash", value);
    }
    return std::string(url.fragment().value_or(""));
}

}  // namespace orrery::urlpattern
