#include "config/app_context.hpp"

#include <utility>

#include "config/access_policy.hpp"
#include "config/window_icon.hpp"

namespace vorpel {

namespace {

using Unexpected = std::unexpected<std::string>;

// Parses one of the configured addresses. The text must already be in the
// form the URL parser writes back: a production host with upper-case letters,
// a port, a path or user information would otherwise slip through as a
// different address than the one the access policy is formed from.
std::expected<orrery::Url, std::string> parse_address(std::string_view role,
                                                      std::string_view text) {
    auto url = orrery::Url::parse(text);
    if (!url) {
        return Unexpected("the " + std::string(role) + " \"" + std::string(text) +
                          "\" is not a valid URL: " + url.error().message);
    }
    if (url->href() != text) {
        return Unexpected("the " + std::string(role) + " \"" + std::string(text) +
                          "\" is not in canonical form (it parses as \"" + url->href() +
                          "\"); the production host must be a lower-case host name "
                          "without scheme, port or path");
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

std::expected<orrery::Context, std::string> build_app_context(const ContextSettings& settings) {
    auto version = orrery::SemVer::parse(settings.version);
    if (!version) {
        return Unexpected(version.error().message);
    }
    const std::string address = base_address(settings.production_host);
    auto start = parse_address("start address", address);
    if (!start) {
        return Unexpected(start.error());
    }
    auto base = parse_address("base address", address);
    if (!base) {
        return Unexpected(base.error());
    }
    auto dev = parse_address("development address", address);
    if (!dev) {
        return Unexpected(dev.error());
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
    config.build.frontend_dist = std::move(*base);
    config.build.dev_url = std::move(*dev);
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

std::expected<orrery::Context, std::string> build_app_context() {
    return build_app_context(ContextSettings{});
}

}  // namespace vorpel
