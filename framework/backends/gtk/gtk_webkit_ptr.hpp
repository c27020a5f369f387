// Owners for WebKit's own reference-counted and boxed types, beside the GLib
// owners of gtk_ptr.hpp.
#pragma once

#include <webkit2/webkit2.h>

#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {

using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;
using ProxySettingsPtr = Owned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;

}  // namespace orrery::gtk
