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
    WebKitWebView* view() const { return view_.get(); }

  private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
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

    GObjectPtr<WebKitWebView> view_;
    detail::WebViewEvents& events_;
    std::vector<SignalConnection> connections_;
    BridgeConnection bridge_;

    // The load in progress failed: WebKit still reports it as finished.
    bool load_failed_ = false;

    // Whether the file input the user last activated asks for directories.
    bool file_input_wants_directory_ = false;

    // A drag of files that the framework has taken from WebKit.
    struct Drag {
        bool active = false;
        bool entered = false;   // the enter event has been emitted
        bool dropping = false;  // the drop's file list has been asked for
        double x = 0;
        double y = 0;
        guint leave_source = 0;
    } drag_;
};

}  // namespace orrery::gtk
