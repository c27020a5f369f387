#include "gtk/gtk_webview.hpp"

#include <utility>

#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_context_menu.hpp"
#include "gtk/gtk_navigation.hpp"
#include "gtk/gtk_webkit_ptr.hpp"

namespace orrery::gtk {

GtkWebViewImpl::GtkWebViewImpl(WebKitWebView* view, detail::WebViewEvents& events,
                               const WindowConfig& config,
                               std::span<const std::string> document_scripts)
    : view_(ref_sink(view)),
      events_(events),
      failure_(view, events),
      file_chooser_(view),
      bridge_(view, events) {
    connect(view, "load-changed", G_CALLBACK(guard<on_load_changed>));
    connect(view, "load-failed", G_CALLBACK((guard<on_load_failed, TRUE>)));
    connect(view, "load-failed-with-tls-errors",
            G_CALLBACK((guard<on_load_failed_with_tls_errors, TRUE>)));
    connect(view, "web-process-terminated", G_CALLBACK(guard<on_web_process_terminated>));
    watch_navigation(view, events, connections_);
    trim_context_menus(view, connections_);

    // The application's scripts run after the file chooser's own.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    for (const std::string& text : document_scripts) {
        const UserScriptPtr added(
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content, added.get());
    }

    if (config.drag_drop_enabled) drops_.emplace(view, events);
}

GtkWebViewImpl::~GtkWebViewImpl() {
    drops_.reset();
    connections_.clear();
}

void GtkWebViewImpl::connect(gpointer instance, const char* signal, GCallback callback) {
    connections_.emplace_back(instance, signal, callback, this);
}

void GtkWebViewImpl::evaluate(const std::string& script) { bridge_.evaluate(script); }

void GtkWebViewImpl::send_to_channel(std::uint64_t document, std::uint32_t channel,
                                     const std::string& payload, bool fetch) {
    bridge_.send_to_channel(document, channel, payload, fetch);
}

void GtkWebViewImpl::reload() { webkit_web_view_reload(view_.get()); }

void GtkWebViewImpl::load(const std::string& uri) {
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void GtkWebViewImpl::show_load_failure(const detail::LoadFailureView& view) { failure_.show(view); }

void GtkWebViewImpl::hide_load_failure() { failure_.hide(); }

// A certificate WebKit does not trust is never let through: no exception is
// ever added for it, and the failure view says the connection is not secure.
gboolean GtkWebViewImpl::on_load_failed_with_tls_errors(WebKitWebView*, gchar* failing_uri,
                                                        GTlsCertificate*, GTlsCertificateFlags,
                                                        gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    impl->load_failed_ = true;
    impl->events_.on_load_failed(failing_uri ? failing_uri : "", impl->requested_uri_,
                                 detail::LoadFailure::Insecure);
    return TRUE;
}

detail::PhysicalRect GtkWebViewImpl::bounds() {
    GtkWidget* widget = GTK_WIDGET(view_.get());
    const int scale = gtk_widget_get_scale_factor(widget);
    int x = 0;
    int y = 0;
    // From the window's client area: its child, which sits below the title
    // bar and inside the shadow GTK draws itself on Wayland.
    if (GtkWidget* top = gtk_widget_get_toplevel(widget); top != nullptr && top != widget) {
        GtkWidget* client = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
        gtk_widget_translate_coordinates(widget, client != nullptr ? client : top, 0, 0, &x, &y);
    }
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    return {{std::int64_t{x} * scale, std::int64_t{y} * scale},
            {std::int64_t{allocation.width} * scale, std::int64_t{allocation.height} * scale}};
}

void GtkWebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        impl->load_failed_ = false;
        // At this point the URI property is the address asked for; later
        // events may show where it was redirected.
        const char* requested = webkit_web_view_get_uri(view);
        impl->requested_uri_ = requested ? requested : "";
        return;
    }
    // WebKit reports a failed load as finished too, right after load-failed:
    // that is not a page that loaded.
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(impl->load_failed_, false)) return;
    // The URI property may still name the previous page until the load is
    // committed; at COMMITTED and FINISHED it is the page's own.
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    impl->events_.on_load_changed(
        event == WEBKIT_LOAD_COMMITTED ? PageLoadEvent::Started : PageLoadEvent::Finished,
        uri ? uri : "");
}

gboolean GtkWebViewImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    impl->load_failed_ = true;
    // A load replaced by another one, or stopped because its response is not
    // shown (a download, an attachment), leaves the current page as it was.
    const bool page_stays =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
    if (!page_stays) {
        impl->events_.on_load_failed(failing_uri ? failing_uri : "", impl->requested_uri_,
                                     classify_load_failure(error));
    }
    // Handled: WebKit's own error page is not shown. It would commit under
    // the failing address, and so pass for a page of that origin.
    return TRUE;
}

void GtkWebViewImpl::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<GtkWebViewImpl*>(self)->events_.on_web_process_terminated();
}

}  // namespace orrery::gtk
