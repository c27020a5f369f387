// One WebKitWebView: its loads and the parts that answer what pages ask of it
// (navigation, the context menu, file choosers, dropped files, failed loads).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/gtk_bridge.hpp"
#include "gtk/gtk_drops.hpp"
#include "gtk/gtk_file_chooser.hpp"
#include "gtk/gtk_load_failure.hpp"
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
    // What the window packs: the web view under the failure panel.
    GtkWidget* widget() const { return failure_.widget(); }

  private:
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*,
                                                   GTlsCertificateFlags, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer);

    void connect(gpointer instance, const char* signal, GCallback callback);

    GObjectPtr<WebKitWebView> view_;
    detail::WebViewEvents& events_;
    // The failure panel over the web view, hidden while pages load.
    FailurePanel failure_;
    FileChooser file_chooser_;
    std::optional<FileDrops> drops_;  // when the window takes dropped files
    std::vector<SignalConnection> connections_;
    BridgeConnection bridge_;

    // The load in progress failed: WebKit still reports it as finished.
    bool load_failed_ = false;
    // The address the load in progress was asked for, before any redirect.
    std::string requested_uri_;
};

}  // namespace orrery::gtk
