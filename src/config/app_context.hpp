// The shell's built-in configuration: the one application context handed to
// the framework, built once at start-up and never changed.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <orrery/config.hpp>
#include <orrery/error.hpp>
#include <vorpel/build_settings.hpp>

#include "config/identity.hpp"

namespace vorpel {

// The values the context is built from. The defaults are the build settings
// and the product's identity; tests give other values.
struct ContextSettings {
    std::string_view production_host = build::production_host;
    std::string_view app_identifier = identity::app_identifier;
    std::string_view version = identity::version;
};

// "https://" + production host + "/": where the application's web content
// lives and where the window "main" starts.
std::string base_address(std::string_view production_host);

// The shell's one window, opening `start` as an external address.
orrery::WindowConfig main_window_config(const orrery::Url& start);

// The icon files used when the application is packaged, in order.
inline constexpr std::string_view bundle_icons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
    "icons/icon.icns", "icons/icon.ico",
};

// Builds the whole context: identity, package information, the window list,
// application, security, build and package settings, the default window icon,
// the empty asset table, and the permission catalogue with the resolved access
// policy. Fails with a message that names the value that did not parse (the
// version, one of the three addresses) or the policy error.
std::expected<orrery::Context, orrery::Error> build_app_context(const ContextSettings& settings);
std::expected<orrery::Context, orrery::Error> build_app_context();

}  // namespace vorpel
