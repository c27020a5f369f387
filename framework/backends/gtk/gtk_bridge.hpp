// The command bridge on WebKitGTK, the web view's side: the web-process
// extension (extension/web_extension.cpp) sends each call a page makes as a
// WebKitUserMessage carrying the calling document's URL and origin; this
// side turns it into an Invocation for the runtime and sends the answer
// back. Channel messages go the other way.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "gtk/gtk_ptr.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

// Where the running program's web-process extension is.
struct ExtensionLocation {
    std::string directory;  // the folder holding the extension
    // The program's own library folder, <prefix>/lib/<program>/, when the
    // program runs installed; empty in a build tree.
    std::string install_directory;
};

// The folder holding the web-process extension for the running program:
// orrery-web-extension/ beside it in a build tree, ../lib/<program>/
// web-extension/ when installed. An error says where it looked.
std::expected<ExtensionLocation, Error> find_web_extension_directory();

// Makes `context` load the extension, handing it the launch key.
void prepare_bridge(WebKitWebContext* context, const std::string& extension_directory,
                    std::string_view launch_key);

// The bridge of one web view.
class BridgeConnection {
  public:
    BridgeConnection(WebKitWebView* view, detail::WebViewEvents& events);
    ~BridgeConnection();
    BridgeConnection(const BridgeConnection&) = delete;
    BridgeConnection& operator=(const BridgeConnection&) = delete;

    void send_to_channel(std::uint64_t document, std::uint32_t channel, const std::string& payload,
                         bool fetch);
    // Runs `script` in the document the web view's main frame shows when
    // the script reaches it; its result and any exception are ignored.
    void evaluate(std::string_view script);

  private:
    static gboolean on_message(WebKitWebView*, WebKitUserMessage*, gpointer);

    WebKitWebView* view_;  // owned by the web view's owner
    detail::WebViewEvents& events_;
    SignalConnection message_;
};

}  // namespace orrery::gtk
