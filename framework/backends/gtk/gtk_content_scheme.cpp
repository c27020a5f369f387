/*
 * Serves the application's content scheme from the in-memory asset table, which is passed to the
 * request handler as a plain pointer. Each request is matched by host and decoded path, then
 * finished with either a stream over the asset's bytes or a not-found error.
 */
#include "gtk/gtk_content_scheme.hpp"

#include <string>
#include <string_view>

#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_ptr.hpp"
#include "orrery/access.hpp"
#include "orrery/url.hpp"

namespace orrery::gtk {
namespace {

// A path the table does not hold, or another host, fails the load like a
// missing file.
void serve_content(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetTable*>(data);
    const Asset* asset = nullptr;
    if (auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
        url && url->hostname() == local_content_host) {
        // The path is percent-decoded before the lookup, and its leading slashes are dropped:
        // "/img/a%20b.png" looks up "img/a b.png", and "/" looks up "index.html".
        GCharPtr path(g_uri_unescape_string(std::string(url->pathname()).c_str(), nullptr));
        std::string_view key = path ? std::string_view(path.get()) : std::string_view();
        while (!key.empty() && key.front() == '/') key.remove_prefix(1);
        if (key.empty()) key = "index.html";
        if (auto found = assets->assets.find(key); found != assets->assets.end()) {
            asset = &found->second;
        }
    }
    if (asset == nullptr) {
        const GErrorPtr error(g_error_new_literal(
            WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, "Not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The stream reads the asset's memory in place and has no function to free it, so the table
    // must stay alive and unchanged while WebKit is reading.
    auto stream = adopt(g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    webkit_uri_scheme_request_finish(
        request, stream.get(), static_cast<gint64>(asset->bytes.size()), asset->mime_type.c_str());
}

}  // namespace

void register_content_scheme(WebKitWebContext* context, const AssetTable& assets) {
    const std::string scheme(local_content_scheme);
    // The const_cast only fits the pointer to the C signature; serve_content turns it back into a
    // const table and does not write to it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), guard<serve_content>,
                                           const_cast<AssetTable*>(&assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace orrery::gtk
