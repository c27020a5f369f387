// A small application on the framework alone that opens one window at a
// given address, lets its pages listen for and emit events, and has the
// engine write what they send to the console, for end-to-end tests of what
// the bridge's page script tells the console. The channel data it keeps for
// its web view is bounded by CHANNEL_BYTES, so a test need not fill the
// framework's own bound.
//
// usage: console_app URL CHANNEL_BYTES
// The web process writes each console message to standard error (WebKitGTK
// 2.50 does so for its "write console messages to stdout" setting) as
// "<source>:<line>:<column>: CONSOLE <level> <message>".
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <orrery/access.hpp>
#include <orrery/app.hpp>

#include "runtime/state.hpp"

namespace {

// Every web view, from its first load on, has its console written out. The
// hook runs before the view's own handlers of its first
// "load-changed", before the web process gets the page.
gboolean console_to_stdout(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_write_console_messages_to_stdout(settings)) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_app URL CHANNEL_BYTES\n");
        return 2;
    }
    auto url = orrery::Url::parse(argv[1]);
    if (!url) {
        std::fprintf(stderr, "console_app: not a URL: %s\n", argv[1]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long long channel_bytes = std::strtoull(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0') {
        std::fprintf(stderr, "console_app: not a number of bytes: %s\n", argv[2]);
        return 2;
    }
    orrery::Context context;
    context.config.identifier = "org.orrery.e2e.console";
    context.package_info.name = "console";
    orrery::WindowConfig window;
    window.url = orrery::WindowUrl::external(*url);
    window.title = "console";
    context.config.app.windows.push_back(window);
    // The pages of the address's origin may use events.
    auto pattern = orrery::OriginPattern::compile(url->origin().serialize() + "/*");
    if (!pattern) {
        std::fprintf(stderr, "console_app: no origin pattern for %s\n", argv[1]);
        return 2;
    }
    for (const char* command : {"listen", "unlisten", "emit"}) {
        context.access_policy.allowed_commands[std::string("plugin:event|") + command].push_back(
            orrery::CommandGrant{
                orrery::GrantContext::remote(*pattern), {orrery::LabelPattern("*")}, {}, {}});
    }

    // The class is made now, so that its signals exist; it stays.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                               console_to_stdout, nullptr, nullptr);
    orrery::Builder builder;
    builder.setup([channel_bytes](orrery::App& app) -> std::expected<void, orrery::Error> {
        orrery::detail::Bridge& bridge = *orrery::detail::BuilderAccess::state(app).bridge;
        orrery::detail::BridgeBounds bounds = bridge.bounds();
        bounds.channel_bytes = channel_bytes;
        bridge.set_bounds(bounds);
        return {};
    });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "console_app: %s\n", app.error().message.c_str());
        return 101;
    }
    (*app)->run();
}
