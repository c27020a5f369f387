// Transport (a), the program's side: a web-process extension sends each call
// as a WebKitUserMessage to the web view, with the URL of the calling frame
// as the web process saw it at the moment of the call; the answer goes back
// as the message's reply.
#include "bridge.hpp"

#include <cstring>

namespace bridge {
namespace {

struct MessageUnref {
    void operator()(WebKitUserMessage* message) const { g_object_unref(message); }
};
using MessagePtr = std::unique_ptr<WebKitUserMessage, MessageUnref>;

// The message parameters, in the order the extension packs them: key,
// identifier, JSON argument, bytes argument (or nothing), frame URL, call id.
constexpr const char* call_type = "(sssmayst)";

GVariant* reply_parameters(Reply reply) {
    GVariant* bytes = nullptr;
    if (reply.bytes)
        bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, reply.bytes.get(), TRUE);
    return g_variant_new("(bsm@ay)", reply.ok, reply.text.c_str(), bytes);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    if (std::strcmp(webkit_user_message_get_name(message), "orrery.invoke") != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(call_type)))
        return TRUE;  // not from our extension's script: dropped

    const char* key = nullptr;
    const char* identifier = nullptr;
    const char* json = nullptr;
    GVariant* bytes = nullptr;
    const char* frame = nullptr;
    guint64 call_id = 0;
    g_variant_get(parameters, "(&s&s&sm@ay&st)", &key, &identifier, &json, &bytes, &frame,
                  &call_id);

    Call call{key, identifier, json, {}, bytes != nullptr, frame};
    if (bytes != nullptr) {
        gsize size = 0;
        const auto* data =
            static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        call.bytes = std::span(data, size);
    }
    static_cast<Host*>(data)->handle(
        call, [message = MessagePtr(WEBKIT_USER_MESSAGE(g_object_ref(message)))](Reply reply) {
            webkit_user_message_send_reply(
                message.get(),
                webkit_user_message_new("orrery.reply", reply_parameters(std::move(reply))));
        });
    if (bytes != nullptr)
        g_variant_unref(bytes);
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
