// Images and GdkPixbuf: decoding, and the pixbuf GTK shows an Image as.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "gtk/gtk_ptr.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

// Decodes `bytes` with GdkPixbuf's decoder for `format` only, refusing an
// image larger than `expected_pixels` (what its header promised). Needs no
// display.
std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                         std::string_view format, std::uint64_t expected_pixels);

// A pixbuf of `image`'s pixels (RGBA, 8 bits a channel).
GObjectPtr<GdkPixbuf> pixbuf_from_image(const Image& image);

}  // namespace orrery::gtk
