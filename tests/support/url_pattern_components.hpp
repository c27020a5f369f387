// A URL pattern's component pattern string by the component's name.
#pragma once

#include <string>

#include "orrery/url_pattern.hpp"

namespace vorpel::testing {

inline std::string component_pattern(const orrery::UrlPattern& p, const std::string& component) {
    if (component == "protocol") return p.protocol();
    if (component == "username") return p.username();
    if (component == "password") return p.password();
    if (component == "hostname") return p.hostname();
    if (component == "port") return p.port();
    if (component == "pathname") return p.pathname();
    if (component == "search") return p.search();
    return p.hash();
}

}  // namespace vorpel::testing
