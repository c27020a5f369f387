// Transport (a), the program's side: a web-process extension sends each call
// as a WebKitUserMessage to the web view, with the URL and origin of the
// calling document as the web process saw them at the moment of the call;
// the answer goes back as the message's reply. Bytes travel in sealed memfds
// (the framework's gtk/extension/sealed_bytes.hpp).
#include "bridge.hpp"
#include "bridge/trace.hpp"
#include "gtk/extension/sealed_bytes.hpp"

#include <cstring>

namespace bridge {
namespace {

using orrery::gtk::seal_bytes;
using orrery::gtk::SealedBytes;

// The message parameters, in the order the extension packs them: key,
// identifier, JSON argument, the bytes argument's sealed memfd (or nothing),
// the calling document's URL and origin, call id.
constexpr const char* call_type = "(sssmhsst)";

// The reply: ok, the JSON text or error text, the byte result's sealed memfd
// (or nothing).
WebKitUserMessage* reply_message(const Reply& reply) {
    int fd = -1;
    if (reply.bytes) {
        gsize size = 0;
        const auto* data =
            static_cast<const std::uint8_t*>(g_bytes_get_data(reply.bytes.get(), &size));
        fd = seal_bytes(std::span(data, size));
        if (fd < 0)
            return webkit_user_message_new(
                "orrery.reply",
                g_variant_new("(bsm@h)", FALSE, "the result could not be handed over", nullptr));
    }
    GVariant* parameters = g_variant_new("(bsm@h)", reply.ok, reply.text.c_str(),
                                         fd >= 0 ? g_variant_new_handle(0) : nullptr);
    if (fd < 0) return webkit_user_message_new("orrery.reply", parameters);
    const auto fds = adopt(g_unix_fd_list_new_from_array(&fd, 1));
    return webkit_user_message_new_with_fd_list("orrery.reply", parameters, fds.get());
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), "orrery.invoke") != 0) return FALSE;
    VORPEL_BRIDGE_MARK("ui.received");
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(call_type)))
        return TRUE;  // not from our extension's script: dropped

    const char* key = nullptr;
    const char* identifier = nullptr;
    const char* json = nullptr;
    GVariant* handle_out = nullptr;
    const char* url = nullptr;
    const char* origin = nullptr;
    guint64 call_id = 0;
    g_variant_get(parameters, "(&s&s&sm@h&s&st)", &key, &identifier, &json, &handle_out, &url,
                  &origin, &call_id);
    const GVariantPtr handle(handle_out);

    Call call{key, identifier, json, {}, handle != nullptr, url, origin};
    SealedBytes bytes;
    if (handle) {
        GUnixFDList* fds = webkit_user_message_get_fd_list(message);
        const int fd = fds != nullptr
                           ? g_unix_fd_list_get(fds, g_variant_get_handle(handle.get()), nullptr)
                           : -1;
        const bool mapped = fd >= 0 && bytes.map(fd);
        if (fd >= 0) close(fd);
        if (!mapped) return TRUE;  // dropped: the bytes are not a sealed memfd
        call.bytes = bytes.bytes();
    }
    // The floor has no access check: its call goes straight to the handler.
    VORPEL_BRIDGE_MARK("ui.checked");
    VORPEL_BRIDGE_MARK("ui.handler");
    static_cast<Host*>(data)->handle(
        call, [message = adopt(WEBKIT_USER_MESSAGE(g_object_ref(message)))](Reply reply) {
            VORPEL_BRIDGE_MARK("ui.answer");
            webkit_user_message_send_reply(message.get(), reply_message(reply));
            VORPEL_BRIDGE_MARK("ui.sent");
        });
    return TRUE;
}

}  // namespace

void prepare_extension(WebKitWebContext* context, Host& host) {
    webkit_web_context_set_web_extensions_directory(context, BRIDGE_WEB_EXTENSION_DIR);
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(s)", host.key().c_str()));
}

void connect_extension(WebKitWebView* view, Host& host) {
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &host);
}

}  // namespace bridge
