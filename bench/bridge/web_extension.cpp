// Transport (a), the web process's side: a WebKitGTK web-process extension.
// In every frame, when the frame's window object is cleared (a new document,
// before any of its scripts run), it runs the page-side bridge script in the
// main world and hands it a native send function. That function reads the URL
// of the frame it belongs to at the moment of the call and sends the call to
// the web view as a WebKitUserMessage; the reply settles the page's promise.
//
// Built without sanitizers: it is loaded into WebKitWebProcess.
#include <webkit2/webkit-web-extension.h>

#include "page_scripts.hpp"

#include <cstring>
#include <memory>
#include <string>

namespace {

// The launch key, from the program's initialization data.
std::string launch_key;
guint64 next_call_id = 1;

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

struct ValueUnref {
    void operator()(JSCValue* value) const { g_object_unref(value); }
};
using ValuePtr = std::unique_ptr<JSCValue, ValueUnref>;

// Calls the page script's callback: settle(ok, text, bytes or undefined).
void settle(JSCValue* callback, bool ok, const char* text, JSCValue* bytes) {
    JSCContext* context = jsc_value_get_context(callback);
    ValuePtr none(jsc_value_new_undefined(context));
    ValuePtr result(jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, text,
                                            JSC_TYPE_VALUE, bytes != nullptr ? bytes : none.get(),
                                            G_TYPE_NONE));
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    ValuePtr callback(static_cast<JSCValue*>(data));
    GError* error = nullptr;
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
    if (reply == nullptr) {
        settle(callback.get(), false, error->message, nullptr);
        g_error_free(error);
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bsmay)"))) {
        settle(callback.get(), false, "malformed reply", nullptr);
        g_object_unref(reply);
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    GVariant* bytes = nullptr;
    g_variant_get(parameters, "(b&sm@ay)", &ok, &text, &bytes);
    ValuePtr buffer;
    if (bytes != nullptr) {
        // Copied into an ArrayBuffer of the engine's own: one over outside
        // memory is refused in the web process ("Disabling Primitive
        // gigacage is forbidden").
        gsize size = 0;
        const gconstpointer start = g_variant_get_fixed_array(bytes, &size, 1);
        ValuePtr array(jsc_value_new_typed_array(jsc_value_get_context(callback.get()),
                                                 JSC_TYPED_ARRAY_UINT8, size));
        gsize length = 0;
        if (size > 0)
            std::memcpy(jsc_value_typed_array_get_data(array.get(), &length), start, size);
        buffer.reset(jsc_value_typed_array_get_buffer(array.get()));
        g_variant_unref(bytes);
    }
    settle(callback.get(), ok, text, buffer.get());
    g_object_unref(reply);
}

// The native send function: send(key, identifier, json, bytes, settle).
void send(JSCValue* key, JSCValue* identifier, JSCValue* json, JSCValue* bytes, JSCValue* callback,
          gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&binding->page));
    const auto release = [&] {
        if (frame != nullptr)
            g_object_unref(frame);
        if (page != nullptr)
            g_object_unref(page);
    };
    if (frame == nullptr || page == nullptr || !jsc_value_is_function(callback)) {
        release();
        return;
    }
    // A frame outlives its documents, but this function belongs to one of
    // them. Another frame may keep a reference to it after the frame has
    // navigated on; the frame's URL is then the next document's. Only the
    // frame's current document may call.
    JSCContext* caller = jsc_context_get_current();
    JSCContext* current =
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    const bool current_document = caller == current;
    g_object_unref(current);
    const char* uri = webkit_frame_get_uri(frame);
    if (!current_document || uri == nullptr) {
        settle(callback, false, "the calling document is no longer shown in its frame", nullptr);
        release();
        return;
    }

    char* key_text = jsc_value_to_string(key);
    char* identifier_text = jsc_value_to_string(identifier);
    char* json_text = jsc_value_to_string(json);
    GVariant* bytes_variant = nullptr;
    if (jsc_value_is_typed_array(bytes)) {
        gsize length = 0;
        const gpointer start = jsc_value_typed_array_get_data(bytes, &length);
        bytes_variant = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, start,
                                                  jsc_value_typed_array_get_size(bytes), 1);
    }
    GVariant* parameters = g_variant_new("(sssm@ayst)", key_text, identifier_text, json_text,
                                         bytes_variant, uri, next_call_id++);
    g_free(key_text);
    g_free(identifier_text);
    g_free(json_text);

    webkit_web_page_send_message_to_view(page, webkit_user_message_new("orrery.invoke", parameters),
                                         nullptr, on_reply, g_object_ref(callback));
    release();
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    ValuePtr install(jsc_context_evaluate_with_source_uri(
        context, bridge::scripts::extension.data(),
        static_cast<gssize>(bridge::scripts::extension.size()), "orrery-bridge.js", 1));
    auto* binding = new Binding;
    g_weak_ref_init(&binding->frame, frame);
    g_weak_ref_init(&binding->page, page);
    ValuePtr native(jsc_value_new_function(
        context, nullptr, G_CALLBACK(send), binding, free_binding, G_TYPE_NONE, 5, JSC_TYPE_VALUE,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    ValuePtr done(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, native.get(),
                                          G_TYPE_STRING, launch_key.c_str(), G_TYPE_NONE));
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("bridge script: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension*, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE("(s)")))
        return;
    const char* key = nullptr;
    g_variant_get(data, "(&s)", &key);
    launch_key = key;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
