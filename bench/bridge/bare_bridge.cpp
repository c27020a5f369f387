// bare_bridge: a bare WebKitGTK 4.1 program with one page-to-native command
// bridge and nothing else, to measure the bridge's transport.
//
//   bare_bridge --transport extension|script_message|scheme [options] URL
//
// One 1280x800 window with one web view loading URL. The page drives
// everything through window.__ORRERY__.invoke (see site/ beside this file):
// the benchmark page runs its loops and hands over its figures; the probe page
// asks which caller each transport reports. The program prints one line per
// figure or probe and ends with status 0 when the page says it is done, 1 on
// a failure or after --timeout seconds.
#include "bridge.hpp"

#include <gtk/gtk.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

using bridge::Options;
using bridge::Transport;

void usage(const char* program) {
    std::fprintf(
        stderr,
        "usage: %s --transport extension|script_message|scheme [--memory-calls N]\n"
        "          [--sequential N] [--burst N] [--bytes N] [--site-isolation] [--timeout S] URL\n",
        program);
}

// Accepts a whole decimal number from 0 to the largest int. from_chars reports empty and
// overflowing text as errors. The end check rejects trailing characters, so "12x" gives nullopt,
// and "-5" parses but fails the sign check.
std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Walks the arguments once and gives nullopt for anything it can't place: an unknown option, an
// option without its value, a bad number or a second URL. Options may come before or after the
// URL.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    bool have_transport = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        std::optional<int> value;
        if (arg == "--transport" && has_value) {
            // The value is taken by advancing i, so the loop doesn't look at it again as an
            // argument of its own.
            const std::string_view name = argv[++i];
            have_transport = true;
            if (name == "extension" || name == "a") {
                options.transport = Transport::extension;
            } else if (name == "script_message" || name == "b") {
                options.transport = Transport::script_message;
            } else if (name == "scheme" || name == "c") {
                options.transport = Transport::scheme;
            } else {
                return std::nullopt;
            }
        } else if (arg == "--site-isolation") {
            // Only the wish is recorded here; main turns the feature on once the settings object
            // exists, and fails there if the engine doesn't list it.
            options.site_isolation = true;
        } else if ((arg == "--memory-calls" || arg == "--sequential" || arg == "--burst" ||
                    arg == "--bytes" || arg == "--timeout") &&
                   has_value && (value = number(argv[++i]))) {
            // The branch condition has already moved i past the value and parsed it, and has_value
            // is tested first so argv is not read past its end. When the number is bad, the
            // condition fails and the option, which starts with a dash, ends up in the final else.
            if (arg == "--bytes") options.bytes_size = static_cast<std::size_t>(*value);
            if (arg == "--memory-calls") options.memory_calls = *value;
            // Two calls are the least that give one gap between arrivals, which is what the
            // sequential figures are computed from.
            if (arg == "--sequential") options.sequential = std::max(*value, 2);
            if (arg == "--burst") options.burst = std::max(*value, 1);
            if (arg == "--timeout") options.timeout_s = std::max(*value, 1);
        } else if (!arg.starts_with("-") && options.url.empty()) {
            // An empty argument also lands here but leaves url empty, so the check after the loop
            // still refuses it.
            options.url = arg;
        } else {
            return std::nullopt;
        }
    }
    // The transport has a default in Options, so a separate flag is needed to tell "not given"
    // from "extension".
    if (!have_transport || options.url.empty()) return std::nullopt;
    return options;
}

// Turns on an engine feature by its identifier, as listed by
// webkit_settings_get_all_features().
bool enable_feature(WebKitSettings* settings, const char* identifier) {
    // The list is owned here and released on return, so the feature pointers taken from it are
    // used only inside this function.
    const bridge::Owned<WebKitFeatureList, webkit_feature_list_unref> features(
        webkit_settings_get_all_features());
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            found = true;
        }
    }
    // False means that the engine lists no feature of this name, and no setting was changed.
    return found;
}

// Without the page nothing would report or finish the run, so a failed load ends it with status 1
// at once instead of waiting for the timeout.
void on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
    std::fprintf(stderr, "bare_bridge: loading %s failed: %s\n", uri, error->message);
    static_cast<bridge::Host*>(data)->finish(1);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    std::fprintf(stderr, "bare_bridge: the web process ended (reason %d)\n",
                 static_cast<int>(reason));
    static_cast<bridge::Host*>(data)->finish(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before parse because gtk_init removes the options GTK itself understands from argv, and
    // parse would refuse them as unknown.
    gtk_init(&argc, &argv);
    const auto options = parse(argc, argv);
    if (!options) {
        usage(argv[0]);
        return 2;
    }
    // Host keeps a reference to the options, not a copy, so options is declared before it and
    // outlives it.
    bridge::Host host(*options, bridge::make_key());

    const auto owned_context = bridge::adopt(webkit_web_context_new_ephemeral());
    WebKitWebContext* context = owned_context.get();
    const auto owned_content = bridge::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* content = owned_content.get();
    // Transport setup comes before the view is created, because the view is built from this
    // context and content manager. Only the scheme transport needs both of them.
    switch (options->transport) {
        case Transport::extension: bridge::prepare_extension(context, host); break;
        case Transport::script_message: bridge::prepare_script_message(content, host); break;
        case Transport::scheme: bridge::prepare_scheme(context, content, host); break;
    }

    const auto owned_settings = bridge::adopt(webkit_settings_new());
    WebKitSettings* settings = owned_settings.get();
    // Asking for a feature the engine lacks stops the run, so no figures are printed under a
    // setting that was not in force.
    if (options->site_isolation && !enable_feature(settings, "SiteIsolation")) {
        std::fprintf(stderr, "bare_bridge: this WebKit has no SiteIsolation feature\n");
        return 2;
    }
    // The context and the content manager can be given to a web view only at construction, hence
    // g_object_new with properties instead of setters afterwards.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings,
                                              nullptr));
    host.set_view(view);
    // The extension transport also needs signals of the view itself, so its second half waits
    // until the view exists.
    if (options->transport == Transport::extension) bridge::connect_extension(view, host);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &host);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_bridge");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    // Returning TRUE keeps GTK from destroying the window on close. The main loop ends first, and
    // the window is destroyed further down.
    g_signal_connect_swapped(window, "delete-event", G_CALLBACK(+[](bridge::Host* host) {
                                 host->finish(1);
                                 return TRUE;
                             }),
                             &host);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    // One-shot limit for the whole run. If the page has already finished, Host::finish ignores
    // this later status.
    g_timeout_add_seconds(
        static_cast<guint>(options->timeout_s),
        +[](gpointer data) {
            std::fprintf(stderr, "bare_bridge: the page did not finish in time\n");
            static_cast<bridge::Host*>(data)->finish(1);
            return G_SOURCE_REMOVE;
        },
        &host);

    // Loading starts after the handlers are connected, so a load that fails early is still
    // noticed.
    webkit_web_view_load_uri(view, options->url.c_str());
    gtk_main();

    std::fflush(stdout);
    // The window takes the view with it. This happens while host is still alive, because the
    // view's signal handlers hold a pointer to it.
    gtk_widget_destroy(window);
    return host.exit_status();
}
