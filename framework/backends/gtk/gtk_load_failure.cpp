/*
 * Sorts a failed load's GError into the kinds of failure the framework knows, and covers the web
 * view with a panel that describes one. The panel is an overlay child above the view, built
 * hidden, and is filled in and revealed by show(). A press of Retry and the return of the network
 * are passed on as events; nothing here reloads the page or hides the panel by itself.
 */
#include "gtk/gtk_load_failure.hpp"

#include "gtk/gtk_callback.hpp"

namespace orrery::gtk {

// The order of the tests decides the answer, and `error` must not be null. With no network, a
// failed name lookup gives Offline rather than HostNotFound, because the network monitor is asked
// before the resolver domain is looked at. A missing file or a TLS error is recognised earlier, so
// being offline does not disguise it.
detail::LoadFailure classify_load_failure(const GError* error) {
    using detail::LoadFailure;
    if (error->domain == WEBKIT_POLICY_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) {
        return LoadFailure::NotShown;
    }
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)) {
        return LoadFailure::NotFound;
    }
    if (error->domain == G_TLS_ERROR) return LoadFailure::Insecure;
    if (!g_network_monitor_get_network_available(g_network_monitor_get_default())) {
        return LoadFailure::Offline;
    }
    if (error->domain == G_RESOLVER_ERROR) return LoadFailure::HostNotFound;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
        return LoadFailure::Refused;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return LoadFailure::TimedOut;
    // Reached when the monitor does report a network but the connection found no route, which is
    // still Offline.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
        return LoadFailure::Offline;
    }
    return LoadFailure::Other;
}

namespace {

constexpr const char* failure_css = R"CSS(
.orrery-load-failure { background-color: #f6f5f4; color: #241f31; }
.orrery-load-failure .title { font-size: 150%; font-weight: bold; }
)CSS";

// The panel: plain words and a Retry button, in the middle of an opaque
// box that takes the pointer from the web view under it.
GtkWidget* make_panel(GtkLabel** title, GtkLabel** message, GtkWidget** retry) {
    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), failure_css, -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(panel);
    gtk_style_context_add_class(style, "orrery-load-failure");
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(column, TRUE);
    *title = GTK_LABEL(gtk_label_new(""));
    *message = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_line_wrap(*message, TRUE);
    gtk_label_set_max_width_chars(*message, 60);
    gtk_label_set_justify(*message, GTK_JUSTIFY_CENTER);
    *retry = gtk_button_new_with_label("Retry");
    gtk_widget_set_halign(*retry, GTK_ALIGN_CENTER);
    // A provider added to a style context applies to that widget alone and is not passed to its
    // children, so each one gets it. The contexts hold their own references, so `css` can be
    // released on return.
    for (GtkWidget* widget : {GTK_WIDGET(*title), GTK_WIDGET(*message), *retry, column, panel}) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(*title)), "title");
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(*title), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(*message), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), *retry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), column, TRUE, TRUE, 0);
    // Makes the contents visible in advance, so that showing the panel alone is enough later. It
    // has to come before the panel is set to ignore show_all.
    gtk_widget_show_all(column);
    // Shown only when a load fails, whatever shows the window.
    gtk_widget_set_no_show_all(panel, TRUE);
    return panel;
}

}  // namespace

// The overlay takes the web view as its main child and the panel on top. `overlay_` holds a
// reference of its own, while the panel and its labels are plain pointers kept alive by the widget
// tree.
FailurePanel::FailurePanel(WebKitWebView* view, detail::WebViewEvents& events)
    : events_(events), overlay_(ref_sink(GTK_OVERLAY(gtk_overlay_new()))) {
    gtk_container_add(GTK_CONTAINER(overlay_.get()), GTK_WIDGET(view));
    GtkWidget* retry = nullptr;
    panel_ = make_panel(&title_, &message_, &retry);
    gtk_overlay_add_overlay(overlay_.get(), panel_);
    connections_.emplace_back(retry, "clicked", G_CALLBACK(guard<on_retry_clicked>), this);
    // The default monitor is shared by the whole process and can outlive this panel, so the
    // connection, which carries `this`, must not outlast it.
    connections_.emplace_back(g_network_monitor_get_default(), "network-changed",
                              G_CALLBACK(guard<on_network_changed>), this);
}

// The texts are set before the panel appears, so an earlier failure's words never show. They are
// plain text: a `<` in a message is displayed as it is, not read as markup.
void FailurePanel::show(const detail::LoadFailureView& view) {
    gtk_label_set_text(title_, view.title.c_str());
    gtk_label_set_text(message_, view.message.c_str());
    gtk_widget_show(panel_);
}

void FailurePanel::hide() { gtk_widget_hide(panel_); }

void FailurePanel::on_retry_clicked(GtkButton*, gpointer self) {
    static_cast<FailurePanel*>(self)->events_.on_retry_requested();
}

void FailurePanel::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    // The signal also reports the network going away, which is ignored. The event is sent whether
    // or not the panel is showing, and can repeat while the network stays up.
    if (available) static_cast<FailurePanel*>(self)->events_.on_network_available();
}

}  // namespace orrery::gtk
