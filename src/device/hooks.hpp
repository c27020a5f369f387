// The two hooks that hand the device bootstrap script to the web views.
#pragma once

#include <expected>

#include <orrery/app.hpp>

namespace vorpel {

// Whether a page may receive the device identity record: the application's
// own content, or a page of an origin the access policy grants.
bool page_receives_device_identity(const orrery::App& app, const orrery::Url& page);

// Once at start-up: the script for the web view "main", if its window holds
// only that web view. Always succeeds.
std::expected<void, orrery::Error> device_setup_hook(orrery::App& app);

// At every page-load notification: the script for the web view that sent it.
void device_page_load_hook(orrery::WebView& webview, const orrery::PageLoad& load);

}  // namespace vorpel
