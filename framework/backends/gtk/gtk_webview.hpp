// One WebKitWebView and its answers to what pages ask of it: navigation, new
// windows, downloads, file choosers, dropped files, failed loads.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk/gtk_bridge.hpp"
#include "gtk/gtk_ptr.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

class GtkWebViewImpl final : public detail::BackendWebView {
  public:
    GtkWebViewImpl(WebKitWebView* view, detail::WebViewEvents& events, const WindowConfig& config,
                   std::span<const std::string> document_scripts);
    ~GtkWebViewImpl() override;

    void evaluate(const std::string& script) override;
    void send_to_channel(std::uint64_t document, std::uint32_t channel, const std::string& payload,
                         bool fetch) override;
    void reload() override;
    void load(const std::string& uri) override;
    void show_load_failure(const detail::LoadFailureView& view) override;
    void hide_load_failure() override;
    // Window geometry block.
    detail::PhysicalRect bounds() override;
    WebKitWebView* view() const { return view_.get(); }
    // What the window packs: the web view under the failure view.
    GtkWidget* widget() const { return GTK_WIDGET(overlay_.get()); }

  private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*,
                                                   GTlsCertificateFlags, gpointer);
    static void on_retry_clicked(GtkButton*, gpointer);
    static void on_network_changed(GNetworkMonitor*, gboolean, gpointer);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer);
    static gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
    static void on_file_input_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*,
                                      guint, guint, gpointer);
    static gboolean on_drag_leave_idle(gpointer);

    void connect(gpointer instance, const char* signal, GCallback callback);
    void reset_drag();
    void hand_drag_to_webkit(GtkWidget* widget, GdkDragContext* context);

    GObjectPtr<WebKitWebView> view_;
    // The failure view over the web view (GtkOverlay), hidden while pages load.
    GObjectPtr<GtkOverlay> overlay_;
    GtkWidget* failure_ = nullptr;  // owned by overlay_
    GtkLabel* failure_title_ = nullptr;
    GtkLabel* failure_message_ = nullptr;
    detail::WebViewEvents& events_;
    std::vector<SignalConnection> connections_;
    BridgeConnection bridge_;

    // The load in progress failed: WebKit still reports it as finished.
    bool load_failed_ = false;
    // The address the load in progress was asked for, before any redirect.
    std::string requested_uri_;

    // What the file input the page last activated asks for.
    struct FileInput {
        bool directory = false;
        std::string accept;
    } file_input_;

    // The drag over the web view: files the framework has taken from WebKit
    // (active, the enter event emitted), one whose data was asked for to
    // find out (probing), or one left to WebKit (foreign).
    struct Drag {
        bool active = false;
        bool probing = false;
        bool foreign = false;
        bool dropping = false;  // dropped; the file list has been asked for
        double x = 0;
        double y = 0;
        guint time = 0;
        guint leave_source = 0;
    } drag_;
};

}  // namespace orrery::gtk
