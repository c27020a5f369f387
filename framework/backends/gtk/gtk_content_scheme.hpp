// The application's own content, orrery://localhost/<path>, served from its
// asset table inside every web context.
#pragma once

#include <webkit2/webkit2.h>

#include "orrery/config.hpp"

namespace orrery::gtk {

// Registers the content scheme with `context`, served from `assets` (which
// outlives the context): a secure scheme, whose pages may make cross-origin
// requests.
void register_content_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace orrery::gtk
