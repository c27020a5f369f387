// One GtkWindow created from a window configuration. Its content is a
// vertical box, so that a menu bar can sit above the web view.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "gtk/gtk_ptr.hpp"
#include "gtk/gtk_webview.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

class GtkBackend;

class GtkWindowImpl final : public detail::BackendWindow {
  public:
    static std::expected<std::unique_ptr<detail::BackendWindow>, Error> create(
        GtkBackend& backend, const detail::WindowRequest& request);
    ~GtkWindowImpl() override;

    detail::BackendWebView& webview() override { return *webview_; }
    void close() override;
    // Window geometry block.
    detail::WindowStatus status() override;
    detail::WindowGeometry geometry() override;
    std::optional<detail::MonitorInfo> current_monitor() override;
    void set_maximized(bool maximized) override;

  private:
    GtkWindowImpl(GtkWindow* window, detail::WindowEvents& events);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static void on_realize(GtkWidget*, gpointer);

    GObjectPtr<GtkWindow> window_;
    GtkBox* content_ = nullptr;  // owned by the window
    detail::WindowEvents& events_;
    std::unique_ptr<GtkWebViewImpl> webview_;
    std::vector<SignalConnection> connections_;
    bool destroyed_ = false;
    bool maximizable_ = true;
    bool minimizable_ = true;
    bool always_on_top_ = false;
};

}  // namespace orrery::gtk
