// One GtkWindow created from a window configuration. Its content is a
// vertical box, so that a menu bar can sit above the web view.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <vector>

#include "gtk/gtk_keys.hpp"
#include "gtk/gtk_menu.hpp"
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

    GtkWindow* gtk_window() const { return window_.get(); }
    GtkWebViewImpl& gtk_webview() { return *webview_; }
    // Shows `entries` (the application menu; null: none) as the menu bar,
    // unless the window has a menu of its own.
    void show_app_menu(const std::vector<MenuEntry>* entries);
    // A menu of the window's own in place of the application menu; absent:
    // the application menu again.
    void set_own_menu(std::optional<std::vector<MenuEntry>> entries);
    // Opens `entries` as a pop-up menu at `position`, or at the pointer.
    std::expected<void, Error> popup(const std::vector<MenuEntry>& entries,
                                     std::optional<detail::MenuPosition> position);

  private:
    // The window's web view, with its page already loading.
    static std::unique_ptr<GtkWebViewImpl> create_webview(GtkBackend& backend,
                                                          const detail::WindowRequest& request);
    GtkWindowImpl(GtkBackend& backend, GtkWindow* window, detail::WindowEvents& events);
    void show_menu_bar(const std::vector<MenuEntry>* entries);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static void on_realize(GtkWidget*, gpointer);

    GtkBackend& backend_;
    GObjectPtr<GtkWindow> window_;
    GtkBox* content_ = nullptr;      // owned by the window
    GtkWidget* menu_bar_ = nullptr;  // owned by content_
    GObjectPtr<GtkAccelGroup> accelerators_;
    const std::vector<MenuEntry>* app_menu_ = nullptr;  // the backend's
    std::optional<std::vector<MenuEntry>> own_menu_;
    detail::WindowEvents& events_;
    std::unique_ptr<GtkWebViewImpl> webview_;
    std::unique_ptr<PageFirstKeys> keys_;
    std::vector<SignalConnection> connections_;
    bool destroyed_ = false;
    bool maximizable_ = true;
    bool minimizable_ = true;
    bool always_on_top_ = false;
};

}  // namespace orrery::gtk
