/*
 * Finds the native window or web view a command acts on by looking up its label in the
 * application's ModuleHost, with the calling page's own label as the default; `error` is written
 * only when the lookup gives null.
 */
#include "targets.hpp"

#include "orrery/app.hpp"
#include "orrery/module_host.hpp"

namespace orrery::detail {

NativeWindow* target_window(Call& call, std::string& error) {
    const std::string label = call.args.optional_string("label").value_or(call.window.label());
    NativeWindow* window = ModuleHost::of(call.app).window(label);
    if (window == nullptr) error = "window \"" + label + "\" not found";
    return window;
}

NativeWebView* target_webview(Call& call, std::string& error) {
    const std::string label = call.args.optional_string("label").value_or(call.webview.label());
    NativeWebView* webview = ModuleHost::of(call.app).webview(label);
    if (webview == nullptr) error = "web view \"" + label + "\" not found";
    return webview;
}

}  // namespace orrery::detail
