// An image a page made with plugin:image, held in its web view's resource
// table. Other modules (menu icons) take images by their resource id.
#pragma once

#include "orrery/command.hpp"
#include "orrery/config.hpp"

namespace orrery::detail {

struct ImageResource final : Resource {
    explicit ImageResource(Image picture) : image(std::move(picture)) {}
    Image image;
};

}  // namespace orrery::detail
