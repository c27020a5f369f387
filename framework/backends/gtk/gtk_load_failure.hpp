// Failed loads: what kind of failure WebKit's error is, and the panel over
// the web view that says so, with a Retry button.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

#include "gtk/gtk_ptr.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

// What kind of failure WebKit's error is. WebKit passes on the domain and
// code of the network library's error (GIO's, GLib's resolver's, its own).
detail::LoadFailure classify_load_failure(const GError* error);

// An overlay that holds the web view under an opaque failure panel, hidden
// until a load fails. Retry and the network coming back are told to `events`.
class FailurePanel {
  public:
    FailurePanel(WebKitWebView* view, detail::WebViewEvents& events);
    FailurePanel(const FailurePanel&) = delete;
    FailurePanel& operator=(const FailurePanel&) = delete;

    void show(const detail::LoadFailureView& view);
    void hide();
    // What the window packs: the web view under the panel.
    GtkWidget* widget() const { return GTK_WIDGET(overlay_.get()); }

  private:
    static void on_retry_clicked(GtkButton*, gpointer);
    static void on_network_changed(GNetworkMonitor*, gboolean, gpointer);

    detail::WebViewEvents& events_;
    GObjectPtr<GtkOverlay> overlay_;
    GtkWidget* panel_ = nullptr;  // owned by overlay_
    GtkLabel* title_ = nullptr;
    GtkLabel* message_ = nullptr;
    std::vector<SignalConnection> connections_;
};

}  // namespace orrery::gtk
