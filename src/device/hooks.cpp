#include "device/hooks.hpp"

#include "config/access_policy.hpp"
#include "device/bootstrap_script.hpp"

namespace vorpel {
namespace {

// The record names this machine, so it goes only to pages the shell trusts.
// The check runs when the script is about to run, against the page the web
// view has committed by then, so a held script never reaches a page of
// another origin either.
orrery::ScriptGuard trusted_pages_only(const orrery::App& app) {
    return [&app](const orrery::Url& page) { return page_receives_device_identity(app, page); };
}

void hand_over_script(orrery::WebView& webview) {
    (void)webview.eval(device_bootstrap_script(), trusted_pages_only(webview.app()));
}

}  // namespace

bool page_receives_device_identity(const orrery::App& app, const orrery::Url& page) {
    const orrery::PageOrigin origin = orrery::classify_page_origin(page, app.local_origins());
    if (origin.is_local()) {
        return true;
    }
    const orrery::Url& url = *origin.remote_url();
    for (const auto& [identifier, grants] : app.context().access_policy.allowed_commands) {
        for (const orrery::CommandGrant& grant : grants) {
            const orrery::OriginPattern* pattern = grant.context.remote_pattern();
            if (pattern != nullptr && pattern->matches(url)) {
                return true;
            }
        }
    }
    return false;
}

std::expected<void, orrery::Error> device_setup_hook(orrery::App& app) {
    orrery::WebView* webview = app.get_webview(main_window_label);
    if (webview == nullptr || !webview->window().is_webview_window()) {
        return {};
    }
    hand_over_script(*webview);
    return {};
}

void device_page_load_hook(orrery::WebView& webview, const orrery::PageLoad& /*load*/) {
    hand_over_script(webview);
}

}  // namespace vorpel
