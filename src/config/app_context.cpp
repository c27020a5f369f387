#include "config/app_context.hpp"

#include <utility>

#include "config/access_policy.hpp"
#include "config/window_icon.hpp"

namespace vorpel {

namespace {

using Unexpected = std::unexpected<orrery::Error>;

// Parses one of the configured addresses, all formed from the production
// host. The address must come out of the parser unchanged and with exactly
// that host: an upper-case letter, a port, a path or user information in the
// host setting would otherwise give a window address other than the one the
// access policy's patterns are formed from.
std::expected<orrery::Url, orrery::Error> parse_address(std::string_view role,
                                                        std::string_view text,
                                                        std::string_view production_host) {
    auto url = orrery::Url::parse(text);
    if (!url) {
        return Unexpected("the " + std::string(role) + " \"" + std::string(text) +
                          "\" is not a valid URL: " + url.error().message);
    }
    if (url->href() != text || url->hostname() != production_host) {
        return Unexpected("the " + std::string(role) + " \"" + std::string(text) +
                          "\" does not name the production host \"" + std::string(production_host) +
                          "\" alone (it parses as \"" + url->href() +
                          "\"); the host must be a lower-case host name without scheme, "
                          "port or path");
    }
    return std::move(*url);
}

}  // namespace

std::string base_address(std::string_view production_host) {
    return "https://" + std::string(production_host) + "/";
}

orrery::WindowConfig main_window_config(const orrery::Url& start) {
    orrery::WindowConfig window;
    window.url = orrery::WindowUrl::external(start);
    window.title = std::string(identity::product_name);
    window.width = 1280;
    window.height = 800;
    window.min_width = 900;
    window.min_height = 600;
    window.center = true;
    return window;
}

std::expected<orrery::Context, orrery::Error> build_app_context(const ContextSettings& settings) {
    auto version = orrery::SemVer::parse(settings.version);
    if (!version) {
        return Unexpected(version.error().message);
    }
    // The start, base and development addresses are one text, the base
    // address: it is parsed once and the three values are that URL.
    auto start = parse_address("start address", base_address(settings.production_host),
                               settings.production_host);
    if (!start) {
        return Unexpected(start.error());
    }
    auto access = build_access_policy(settings.production_host);
    if (!access) {
        return Unexpected(access.error());
    }
    auto icon = orrery::Image::from_rgba(default_window_icon_size, default_window_icon_size,
                                         default_window_icon_rgba());
    if (!icon) {
        return Unexpected("the default window icon: " + icon.error().message);
    }

    orrery::Context context;
    orrery::AppConfig& config = context.config;
    config.product_name = std::string(identity::product_name);
    config.version = *version;
    config.identifier = std::string(settings.app_identifier);
    config.app.windows.push_back(main_window_config(*start));
    config.app.with_global_api = false;
    config.app.macos_private_api = false;
    config.build.frontend_dist = *start;
    config.build.dev_url = *start;
    for (std::string_view file : bundle_icons) {
        config.bundle.icon.emplace_back(file);
    }

    context.package_info = orrery::PackageInfo{
        .name = std::string(identity::product_name),
        .version = std::move(*version),
        .authors = std::string(identity::authors),
        .description = std::string(identity::description),
        .package_name = std::string(identity::package_name),
    };
    context.access_policy = std::move(access->policy);
    context.permission_catalogue = std::move(access->catalogue);
    context.default_window_icon = std::move(*icon);
    return context;
}

std::expected<orrery::Context, orrery::Error> build_app_context() {
    return build_app_context(ContextSettings{});
}

}  // namespace vorpel
