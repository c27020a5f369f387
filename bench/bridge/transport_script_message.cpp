// Transport (b): the page posts each call to a script message handler
// registered with a reply; the program answers through the
// WebKitScriptMessageReply. The signal says nothing about which frame or
// origin posted the message. Bytes travel as base64 text (see the page
// script for why).
#include "bridge.hpp"
#include "page_scripts.hpp"

#include <optional>

namespace bridge {
namespace {

using ValuePtr = GObjectPtr<JSCValue>;
using ReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// A string property of the message, or nothing when it is missing or not a
// string. A missing one is not fetched: JSC's GLib API would wrap undefined
// in an object, which throws, slowly.
std::optional<std::string> string_property(JSCValue* message, const char* name) {
    if (!jsc_value_object_has_property(message, name)) return std::nullopt;
    ValuePtr value(jsc_value_object_get_property(message, name));
    if (!jsc_value_is_string(value.get())) return std::nullopt;
    const GCharPtr text(jsc_value_to_string(value.get()));
    return std::string(text.get());
}

void send(WebKitScriptMessageReply* reply, JSCContext* context, Reply answer) {
    if (!answer.ok) {
        webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
        return;
    }
    ValuePtr value;
    if (answer.bytes) {
        gsize size = 0;
        const auto* data = static_cast<const guchar*>(g_bytes_get_data(answer.bytes.get(), &size));
        const GCharPtr base64(g_base64_encode(data, size));
        ValuePtr text(jsc_value_new_string(context, base64.get()));
        value.reset(jsc_value_new_object(context, nullptr, nullptr));
        jsc_value_object_set_property(value.get(), "base64", text.get());
    } else {
        value.reset(jsc_value_new_string(context, answer.text.c_str()));
    }
    webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    if (!jsc_value_is_object(message)) return TRUE;  // dropped
    const auto key = string_property(message, "key");
    const auto identifier = string_property(message, "identifier");
    const std::string json = string_property(message, "json").value_or("");
    if (!key || !identifier) return TRUE;  // dropped

    Call call{*key, *identifier, json, {}, false, {}, {}};
    // Bytes come as base64 text (see the page script).
    Owned<guchar, g_free> bytes;
    if (const auto base64 = string_property(message, "base64")) {
        gsize size = 0;
        bytes.reset(g_base64_decode(base64->c_str(), &size));
        call.bytes = std::span<const std::uint8_t>(bytes.get(), size);
        call.has_bytes = true;
    }

    // The answer is made in the context the message arrived in.
    JSCContext* context = jsc_value_get_context(message);
    static_cast<Host*>(data)->handle(
        call, [reply = ReplyPtr(webkit_script_message_reply_ref(reply)),
               context = adopt(JSC_CONTEXT(g_object_ref(context)))](Reply answer) {
            send(reply.get(), context.get(), std::move(answer));
        });
    return TRUE;
}

}  // namespace

void prepare_script_message(WebKitUserContentManager* content, Host& host) {
    g_signal_connect(content, "script-message-with-reply-received::orrery",
                     G_CALLBACK(on_script_message), &host);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orrery",
                                                                           nullptr);
    const std::string source =
        "(" + std::string(scripts::script_message) + ")(\"" + host.key() + "\");";
    const UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace bridge
