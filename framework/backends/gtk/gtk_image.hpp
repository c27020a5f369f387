// Image decoding with GdkPixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "runtime/backend.hpp"

namespace orrery::gtk {

// Decodes `bytes` with GdkPixbuf's decoder for `format` only, refusing an
// image larger than `expected_pixels` (what its header promised). Needs no
// display.
std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                         std::string_view format, std::uint64_t expected_pixels);

}  // namespace orrery::gtk
