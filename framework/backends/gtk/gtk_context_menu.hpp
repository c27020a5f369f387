// The web view's context menu, without the items that do nothing in this
// framework (downloads are never saved, new windows are refused).
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {

// Trims every context menu `view` opens, for as long as the connection
// added to `connections` lives.
void trim_context_menus(WebKitWebView* view, std::vector<SignalConnection>& connections);

}  // namespace orrery::gtk
