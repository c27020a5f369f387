// The product's identity, fixed at build time. Everything that names the
// product (window title, package information, device identity record) reads it
// from here.
#pragma once

#include <string_view>

#include <vorpel/build_settings.hpp>

namespace vorpel::identity {

inline constexpr std::string_view product_name = "Vorpel Dovuva";
inline constexpr std::string_view version = "0.1.0";
// Reverse-domain identifier; also names the application's own folders.
inline constexpr std::string_view app_identifier = build::app_identifier;
inline constexpr std::string_view package_name = "vorpel-trader-desktop";
// The dash is U+2014 EM DASH, written as its UTF-8 bytes so that the text does
// not depend on the compiler's source or execution character set.
inline constexpr std::string_view description =
    "Vorpel Dovuva desktop shell \xE2\x80\x94 loads the production web app";
inline constexpr std::string_view authors = "Vorpel Dovuva";
// Where the maintainers of the installed package are reached; the package
// names its maintainer as authors <maintainer_address>.
inline constexpr std::string_view maintainer_address = "packages@vorpeldovuva.com";

}  // namespace vorpel::identity
