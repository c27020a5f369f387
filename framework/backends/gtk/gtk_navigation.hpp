// What a web view lets its pages open: the navigations the framework allows,
// no new windows, no downloads in place of a page, no print dialog.
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "gtk/gtk_ptr.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

// Connects the policy handlers to `view`; they ask `events` about each
// navigation and live as long as the connections added to `connections`.
void watch_navigation(WebKitWebView* view, detail::WebViewEvents& events,
                      std::vector<SignalConnection>& connections);

}  // namespace orrery::gtk
