// Transport (a), the web process's side: a WebKitGTK web-process extension.
// In every frame, when the frame's window object is cleared (a new document,
// before any of its scripts run), it runs the page-side bridge script in the
// main world and hands it a native send function. That function reads the URL
// and origin of the calling document at the moment of the call and sends the
// call to the web view as a WebKitUserMessage; the reply settles the page's
// promise.
//
// Built without sanitizers: it is loaded into WebKitWebProcess.
#include <webkit2/webkit-web-extension.h>

#include "bridge/trace.hpp"
#include "gtk/extension/sealed_bytes.hpp"
#include "gtk/gtk_ptr.hpp"
#include "page_scripts.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using orrery::gtk::GCharPtr;
using orrery::gtk::GErrorPtr;
using orrery::gtk::GObjectPtr;
using orrery::gtk::GVariantPtr;
using orrery::gtk::read_sealed;
using orrery::gtk::seal_bytes;
using orrery::gtk::sealed_size;

// The launch key, from the program's initialization data.
std::string launch_key;
guint64 next_call_id = 1;

// An isolated world of this extension's own, where page scripts cannot
// change what `document.URL` or `self.origin` give.
WebKitScriptWorld* isolated_world = nullptr;

// The document a frame shows now: its URL, and its serialised origin ("null"
// for an opaque one: sandboxed frames, data: URLs).
//
// Not webkit_frame_get_uri: that is the frame's active URI, which is already
// the next page's address while the frame loads it, though the old document
// is still shown and still runs its scripts. A page could start a navigation
// to another site and call at once, and be judged as that site.
struct Document {
    std::string url;
    std::string origin;
};

std::optional<Document> shown_document(WebKitFrame* frame) {
    const GObjectPtr<JSCContext> context(
        webkit_frame_get_js_context_for_script_world(frame, isolated_world));
    const GObjectPtr<JSCValue> value(
        jsc_context_evaluate(context.get(), "self.origin + ' ' + document.URL", -1));
    std::optional<Document> document;
    if (jsc_value_is_string(value.get())) {
        const GCharPtr owned(jsc_value_to_string(value.get()));
        const char* text = owned.get();
        // An origin never holds a space; a serialised URL neither.
        if (const char* space = std::strchr(text, ' '))
            document =
                Document{space + 1, std::string(text, static_cast<std::size_t>(space - text))};
    }
    return document;
}

// The user data of one native send function: the frame and page it was
// installed for, held weakly so that a script keeping the function alive
// keeps neither alive.
struct Binding {
    GWeakRef frame;
    GWeakRef page;
};

void free_binding(gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    g_weak_ref_clear(&binding->frame);
    g_weak_ref_clear(&binding->page);
    delete binding;
}

using ValuePtr = GObjectPtr<JSCValue>;

// Calls the page script's callback: settle(ok, text[, bytes]).
void settle(JSCValue* callback, bool ok, const char* text, JSCValue* bytes) {
    ValuePtr result(bytes != nullptr
                        ? jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text,
                                                  JSC_TYPE_VALUE, bytes, G_TYPE_NONE)
                        : jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text,
                                                  G_TYPE_NONE));
}

// A byte result: a new ArrayBuffer holding the bytes of the reply's sealed
// memfd, or nullptr. The bytes are read into memory the engine allocated:
// an ArrayBuffer over outside memory is refused in the web process
// ("Disabling Primitive gigacage is forbidden").
JSCValue* read_result(WebKitUserMessage* reply, gint32 index, JSCValue* callback) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fd < 0) return nullptr;
    JSCValue* buffer = nullptr;
    if (const off_t size = sealed_size(fd); size >= 0) {
        ValuePtr array(jsc_value_new_typed_array(jsc_value_get_context(callback),
                                                 JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size)));
        gsize length = 0;
        auto* data =
            static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array.get(), &length));
        if (read_sealed(fd, std::span(data, static_cast<std::size_t>(size))))
            buffer = jsc_value_typed_array_get_buffer(array.get());
    }
    close(fd);
    return buffer;
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    VORPEL_BRIDGE_MARK("ext.reply");
    ValuePtr callback(static_cast<JSCValue*>(data));
    GError* raw_error = nullptr;
    const GObjectPtr<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &raw_error));
    const GErrorPtr error(raw_error);
    if (!reply) {
        settle(callback.get(), false, error->message, nullptr);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bsmh)"))) {
        settle(callback.get(), false, "malformed reply", nullptr);
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    GVariant* handle_out = nullptr;
    g_variant_get(parameters, "(b&sm@h)", &ok, &text, &handle_out);
    const GVariantPtr handle(handle_out);
    ValuePtr buffer;
    if (handle) {
        buffer.reset(read_result(reply.get(), g_variant_get_handle(handle.get()), callback.get()));
        if (!buffer) {
            ok = FALSE;
            text = "the result's bytes could not be read";
        }
    }
    settle(callback.get(), ok, text, buffer.get());
    VORPEL_BRIDGE_MARK("ext.settled");
}

// The native send function: send(key, identifier, json, bytes, settle).
void send(const char* key, const char* identifier, const char* json, JSCValue* bytes,
          JSCValue* callback, gpointer data) {
    VORPEL_BRIDGE_MARK("ext.call");
    auto* binding = static_cast<Binding*>(data);
    const GObjectPtr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame)));
    const GObjectPtr<WebKitWebPage> page(
        static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page)));
    if (!frame || !page || !jsc_value_is_function(callback)) return;
    // A frame outlives its documents, but this function belongs to one of
    // them. Another frame may keep a reference to it after the frame has
    // navigated on; what the frame shows is then the next document. Only the
    // document the frame shows may call.
    JSCContext* caller = jsc_context_get_current();
    const GObjectPtr<JSCContext> current(webkit_frame_get_js_context_for_script_world(
        frame.get(), webkit_script_world_get_default()));
    const bool shown = caller == current.get();
    const auto document = shown ? shown_document(frame.get()) : std::nullopt;
    if (!document) {
        settle(callback, false, "the calling document is no longer shown in its frame", nullptr);
        return;
    }

    GObjectPtr<GUnixFDList> fds;
    if (jsc_value_is_typed_array(bytes)) {
        gsize length = 0;
        const auto* start =
            static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(bytes, &length));
        const int fd = seal_bytes(std::span(start, jsc_value_typed_array_get_size(bytes)));
        if (fd < 0) {
            settle(callback, false, "the argument's bytes could not be handed over", nullptr);
            return;
        }
        fds.reset(g_unix_fd_list_new_from_array(&fd, 1));
    }
    GVariant* parameters =
        g_variant_new("(sssm@hsst)", key, identifier, json, fds ? g_variant_new_handle(0) : nullptr,
                      document->url.c_str(), document->origin.c_str(), next_call_id++);
    webkit_web_page_send_message_to_view(
        page.get(), webkit_user_message_new_with_fd_list("orrery.invoke", parameters, fds.get()),
        nullptr, on_reply, g_object_ref(callback));
    VORPEL_BRIDGE_MARK("ext.sent");
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    const GObjectPtr<JSCContext> owned_context(
        webkit_frame_get_js_context_for_script_world(frame, world));
    JSCContext* context = owned_context.get();
    ValuePtr install(jsc_context_evaluate_with_source_uri(
        context, bridge::scripts::extension.data(),
        static_cast<gssize>(bridge::scripts::extension.size()), "orrery-bridge.js", 1));
    auto* binding = new Binding;
    g_weak_ref_init(&binding->frame, frame);
    g_weak_ref_init(&binding->page, page);
    ValuePtr native(jsc_value_new_function(
        context, nullptr, G_CALLBACK(send), binding, free_binding, G_TYPE_NONE, 5, G_TYPE_STRING,
        G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    ValuePtr done(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, native.get(),
                                          G_TYPE_STRING, launch_key.c_str(), G_TYPE_NONE));
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("bridge script: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(s)"))) return;
    const char* key = nullptr;
    g_variant_get(data, "(&s)", &key);
    launch_key = key;
    isolated_world = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
