// An image a page made with plugin:image, held in its web view's resource
// table. Other modules (menu icons) take images by their resource id.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "orrery/command.hpp"
#include "orrery/config.hpp"
#include "orrery/error.hpp"
#include "orrery/native.hpp"

namespace orrery::detail {

struct ImageResource final : Resource {
    explicit ImageResource(Image picture) : image(std::move(picture)) {}
    std::uint64_t held_bytes() const override { return image.rgba().size(); }
    std::shared_ptr<const void> held_buffer() const override { return image.shared_rgba(); }
    Image image;
};

// An image from RGBA bytes: at least 1×1, at most max_image_pixels, and
// exactly width × height × 4 bytes.
std::expected<Image, Error> image_from_rgba(std::span<const std::uint8_t> rgba, std::uint64_t width,
                                            std::uint64_t height);
// Asked with the bytes a decoded image would hold, before decoding: an error
// text when it may not be made (the web view's bound on its images).
using RoomCheck = std::function<std::optional<std::string>(std::uint64_t bytes)>;
// Decodes an encoded image (PNG, JPEG, GIF, BMP, ICO) after checking its
// header (and `room`, when given); what plugin:image|from_bytes and
// from_path do with the bytes.
std::expected<Image, Error> image_from_bytes(ImageDecoder& decoder,
                                             std::span<const std::uint8_t> bytes,
                                             const RoomCheck& room = {});
// Reads an image file: only a regular file is opened, and its bytes are
// never returned unless they decode as an image.
std::expected<Image, Error> image_from_path(ImageDecoder& decoder, const std::string& path,
                                            const RoomCheck& room = {});
// Answers `responder` with the image as a new resource of `document` in
// `resources`, within their bounds, or with the error.
void add_image(const Responder& responder, ResourceTable& resources, std::uint64_t document,
               std::expected<Image, Error> image);

}  // namespace orrery::detail
