/*
 * Refuses settings that cannot be honoured, returning the first problem found as an Error and an
 * empty value when there is none. check_context looks at the application as a whole,
 * check_window_sizes at a single window. Both only read their argument and keep no state.
 */
#include "runtime/config_check.hpp"

#include <cmath>
#include <string>

namespace orrery::detail {
namespace {

std::unexpected<Error> unsupported(const std::string& what) {
    return std::unexpected(Error{what + " is not supported"});
}

}  // namespace

std::expected<void, Error> check_context(const Context& context) {
    const AppConfig& config = context.config;
    // The identifier names the application's folders, so it must be one
    // path component.
    const std::string& identifier = config.identifier;
    // "." and ".." contain no slash but name existing folders, and a zero byte would end the name
    // early in a C path call.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == ".." || identifier.find('\0') != std::string::npos) {
        return std::unexpected(Error{"invalid application identifier \"" + identifier + "\""});
    }
    if (config.app.with_global_api || context.global_api_scripts) {
        return unsupported("the global page API");
    }
    if (config.app.tray_icon) return unsupported("a tray icon");
    if (!config.app.plugins.empty()) return unsupported("plug-in settings");
    if (context.app_icon) return unsupported("an application icon");
    const SecuritySettings& security = config.security;
    if (security.csp || security.dev_csp) return unsupported("a content security policy");
    if (security.headers) return unsupported("extra response headers");
    if (security.freeze_prototype) return unsupported("freezing the object prototype");
    if (security.dangerous_disable_asset_csp_modification) {
        return unsupported("leaving asset content security policies unmodified");
    }
    // A scope is refused even while the protocol is off, since it would have no effect.
    if (security.asset_protocol.enabled || !security.asset_protocol.scope.empty()) {
        return unsupported("the asset protocol");
    }
    if (security.pattern != BridgePattern::Brownfield || security.isolation_dir) {
        return unsupported("the isolation bridge pattern");
    }
    return {};
}

std::expected<void, Error> check_window_sizes(const WindowConfig& c) {
    // The finite test turns away infinity and NaN; 1 passes and 0.5 does not.
    const auto positive = [](double v) { return std::isfinite(v) && v >= 1; };
    if (!positive(c.width) || !positive(c.height)) {
        return std::unexpected(Error{"the inner size must be at least 1 by 1 pixel"});
    }
    // An unset limit is skipped, and zero is accepted here although the inner size must be at
    // least 1.
    for (const auto& limit : {c.min_width, c.min_height, c.max_width, c.max_height}) {
        if (limit && !(std::isfinite(*limit) && *limit >= 0)) {
            return std::unexpected(Error{"a size limit must be a finite, non-negative number"});
        }
    }
    // Compared only when both ends are set; equal values pass, which fixes that dimension.
    if ((c.min_width && c.max_width && *c.min_width > *c.max_width) ||
        (c.min_height && c.max_height && *c.min_height > *c.max_height)) {
        return std::unexpected(Error{"the minimum size exceeds the maximum size"});
    }
    return {};
}

}  // namespace orrery::detail
