// What an encoded image says about itself before it is decoded: its format
// and how many pixels decoding it would make. The image module reads this
// first, so a file that promises more than the limit (a decompression bomb)
// is refused before any decoder allocates for it, and only formats named
// here reach the platform's decoder.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "orrery/error.hpp"

namespace orrery::detail {

// The most pixels an image may have: 64 Mpx (256 MiB of RGBA).
inline constexpr std::uint64_t max_image_pixels = std::uint64_t{1} << 26;
// The most bytes of an encoded image the module reads.
inline constexpr std::size_t max_encoded_image_bytes = std::size_t{256} << 20;

struct ImageHeader {
    std::string_view format;  // "png", "jpeg", "gif", "bmp" or "ico"
    std::uint32_t width = 0;  // of the picture a decoder returns
    std::uint32_t height = 0;
    // Every pixel the decoder may allocate: the largest entry of an icon,
    // the first frame of an animation (the only one decoded).
    std::uint64_t decoded_pixels = 0;
    // The bytes to decode, when only part of the file is: the PNG picture
    // an icon holds, or a GIF's first frame (which a decoder given the whole
    // file would compose with every later one). Empty: the whole file.
    std::size_t part_offset = 0;
    std::size_t part_size = 0;
    // The decoder for the part when it differs from `format` ("png").
    std::string_view part_format;
};

// Refuses a width or height of zero, and more than max_image_pixels.
std::expected<void, Error> check_image_dimensions(std::uint64_t width, std::uint64_t height);

// Reads the header of a PNG, JPEG, GIF, BMP or ICO image. Anything else, a
// header cut short, and dimensions check_image_dimensions refuses are errors.
std::expected<ImageHeader, Error> read_image_header(std::span<const std::uint8_t> bytes);

}  // namespace orrery::detail
