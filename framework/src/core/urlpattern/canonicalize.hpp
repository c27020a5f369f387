// The URL Pattern Standard's encoding callbacks: each runs a piece of a
// component through the WHATWG URL parser, so fixed text in a pattern is
// compared in the form URLs are serialized in.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/url_pattern.hpp"

namespace orrery::urlpattern {

using Canonical = std::expected<std::string, UrlPatternError>;

Canonical canonicalize_protocol(std::string_view value);
Canonical canonicalize_username(std::string_view value);
Canonical canonicalize_password(std::string_view value);
Canonical canonicalize_hostname(std::string_view value);
Canonical canonicalize_ipv6_hostname(std::string_view value);
Canonical canonicalize_port(std::string_view value);
// With a scheme, that scheme's default port canonicalizes to the empty string.
Canonical canonicalize_port_for_protocol(std::string_view value, std::string_view protocol);
Canonical canonicalize_pathname(std::string_view value);
Canonical canonicalize_opaque_pathname(std::string_view value);
Canonical canonicalize_search(std::string_view value);
Canonical canonicalize_hash(std::string_view value);

bool is_special_scheme(std::string_view scheme);
std::optional<std::string_view> default_port(std::string_view scheme);

}  // namespace orrery::urlpattern
