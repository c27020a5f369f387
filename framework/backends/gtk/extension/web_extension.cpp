// The web-process side of the command bridge: a WebKitGTK web-process
// extension. Whenever a frame's window object is cleared (a new document,
// before any of its scripts run) it runs the page script (core/bridge/bridge.js) in the
// frame's main world and hands it a native send function bound to that
// document. The function reads the URL and origin of the calling document at
// the moment of the call and sends the call to the web view as a
// WebKitUserMessage; the reply settles the page's promise. Channel messages
// from the web view are delivered to the document they name.
//
// Built without sanitizers: it is loaded into WebKitWebProcess.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bridge/page_script.hpp"
#include "bridge/trace.hpp"
#include "gtk/extension/protocol.hpp"
#include "gtk/extension/sealed_bytes.hpp"
#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_ptr.hpp"

namespace orrery::gtk {
namespace {

std::string launch_key;

// An isolated world of the extension's own, where page scripts cannot change
// what `document.URL` and `self.origin` give.
WebKitScriptWorld* isolated_world = nullptr;

// One document the page script was installed in.
struct Document {
    guint64 frame_id = 0;
    GWeakRef frame;
    GWeakRef page;
    GObjectPtr<JSCValue> deliver;  // the page script's channel entry point
    // A function that reads what the document shows (shown_document), made
    // in the frame's isolated-world global at the first call and kept for
    // the calls that follow, which would otherwise each compile the same
    // script and make and drop a context for that global.
    GObjectPtr<JSCValue> reader;
};

std::map<std::uint64_t, std::unique_ptr<Document>> documents;  // by document id
std::map<guint64, std::uint64_t> frame_documents;              // frame id -> document id

std::uint64_t new_document_id() {
    // Ids are random so that ids of different web processes do not meet in
    // the web view, which may see several over its life.
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t id = 0;
    while (id == 0 || documents.contains(id)) id = generator();
    return id;
}

void forget(std::uint64_t id) {
    const auto found = documents.find(id);
    if (found == documents.end()) return;
    g_weak_ref_clear(&found->second->frame);
    g_weak_ref_clear(&found->second->page);
    documents.erase(found);
}

// The document a frame shows now: its URL, its serialised origin ("null"
// when opaque: sandboxed frames, data: URLs) and its effective domain
// (document.domain, which the page script keeps from being relaxed).
//
// Not webkit_frame_get_uri: that is the frame's active URI, which is already
// the next page's address while the frame loads it, though the old document
// is still shown and still runs its scripts.
struct Shown {
    std::string url;
    std::string origin;
    std::string domain;
};

std::optional<Shown> shown_document(Document& document, WebKitFrame* frame) {
    GObjectPtr<JSCContext> context(
        webkit_frame_get_js_context_for_script_world(frame, isolated_world));
    // The reader belongs to one global: when the frame's isolated-world
    // global is another one (the frame shows another window), a new reader
    // is made in it, so that `self` and `document` are always the ones the
    // frame has now.
    if (!document.reader || jsc_value_get_context(document.reader.get()) != context.get()) {
        document.reader.reset(jsc_context_evaluate(
            context.get(),
            "(function () { return self.origin + ' ' + document.domain + ' ' + document.URL; })",
            -1));
        if (!document.reader || !jsc_value_is_function(document.reader.get())) {
            document.reader.reset();
            return std::nullopt;
        }
    }
    GObjectPtr<JSCValue> value(jsc_value_function_call(document.reader.get(), G_TYPE_NONE));
    std::optional<Shown> shown;
    if (jsc_value_is_string(value.get())) {
        const GCharPtr owned(jsc_value_to_string(value.get()));
        const char* text = owned.get();
        // An origin never holds a space; neither does a domain or a
        // serialised URL. The domain is empty where the origin is opaque.
        const char* first = std::strchr(text, ' ');
        const char* second = first != nullptr ? std::strchr(first + 1, ' ') : nullptr;
        if (second != nullptr) {
            shown = Shown{second + 1, std::string(text, static_cast<std::size_t>(first - text)),
                          std::string(first + 1, static_cast<std::size_t>(second - first - 1))};
        }
    }
    return shown;
}

// The whole text of a string the page script passed, NULs included (a JSC
// string converted to a C string would end at the first). Nothing when it is
// not a string or holds a NUL.
std::optional<std::string> whole_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    const GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::optional<std::string> text;
    if (std::memchr(data, '\0', size) == nullptr) text.emplace(data, size);
    return text;
}

// Calls the page script's callback: settle(ok, text[, bytes]).
void settle(JSCValue* callback, bool ok, const char* text, JSCValue* bytes) {
    GObjectPtr<JSCValue> result(
        bytes != nullptr ? jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING,
                                                   text, JSC_TYPE_VALUE, bytes, G_TYPE_NONE)
                         : jsc_value_function_call(callback, G_TYPE_BOOLEAN, ok, G_TYPE_STRING,
                                                   text, G_TYPE_NONE));
}

// A byte result: a new ArrayBuffer holding the bytes of the reply's sealed
// memfd, or nullptr. The bytes are copied into memory the engine allocated:
// an ArrayBuffer over outside memory is refused in the web process.
JSCValue* read_result(WebKitUserMessage* reply, gint32 index, JSCValue* callback) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fd < 0) return nullptr;
    JSCValue* buffer = nullptr;
    if (const off_t size = sealed_size(fd); size >= 0) {
        GObjectPtr<JSCValue> array(jsc_value_new_typed_array(
            jsc_value_get_context(callback), JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(size)));
        gsize length = 0;
        auto* data =
            static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array.get(), &length));
        if (read_sealed(fd, std::span(data, static_cast<std::size_t>(size)))) {
            buffer = jsc_value_typed_array_get_buffer(array.get());
        }
    }
    close(fd);
    return buffer;
}

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
    VORPEL_BRIDGE_MARK("ext.reply");
    GObjectPtr<JSCValue> callback(static_cast<JSCValue*>(data));
    GObjectPtr<WebKitUserMessage> reply(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr));
    // Anything but the backend's reply leaves the call unanswered: that is
    // how a dropped call looks to the page.
    if (!reply ||
        std::strcmp(webkit_user_message_get_name(reply.get()), protocol::reply_name) != 0) {
        return;
    }
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::reply_type))) {
        settle(callback.get(), false, "malformed reply", nullptr);
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    GVariant* handle_out = nullptr;
    g_variant_get(parameters, "(b&sm@h)", &ok, &text, &handle_out);
    const GVariantPtr handle(handle_out);
    GObjectPtr<JSCValue> buffer;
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

// The native send function of one document:
// send(key, identifier, json, buffers, settle). Every call the page script
// makes is answered: by the backend, or here when it cannot be sent.
void send(const char* key, JSCValue* identifier_value, JSCValue* json_value, JSCValue* buffers,
          JSCValue* callback, gpointer data) {
    VORPEL_BRIDGE_MARK("ext.call");
    if (!jsc_value_is_function(callback)) return;
    const std::uint64_t id = GPOINTER_TO_SIZE(data);
    const auto found = documents.find(id);
    if (found == documents.end()) {
        // Forgotten when its frame showed the next document.
        settle(callback, false, "the calling document is no longer shown in its frame", nullptr);
        return;
    }
    Document& document = *found->second;
    GObjectPtr<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&document.frame)));
    GObjectPtr<WebKitWebPage> page(static_cast<WebKitWebPage*>(g_weak_ref_get(&document.page)));
    if (!frame || !page) {
        settle(callback, false, "the calling document's frame was removed", nullptr);
        return;
    }
    // A reference to this function may outlive its document in another
    // frame's hands; only the document the frame shows now may call.
    GObjectPtr<JSCContext> current(webkit_frame_get_js_context_for_script_world(
        frame.get(), webkit_script_world_get_default()));
    const auto shown = jsc_context_get_current() == current.get()
                           ? shown_document(document, frame.get())
                           : std::nullopt;
    if (!shown) {
        settle(callback, false, "the calling document is no longer shown in its frame", nullptr);
        return;
    }
    // The page script refuses identifiers a C string would cut short; this
    // keeps any that slip past from being read as a shorter one.
    const auto identifier = whole_text(identifier_value);
    const auto json = whole_text(json_value);
    if (!identifier || !json ||
        !g_utf8_validate(identifier->data(), static_cast<gssize>(identifier->size()), nullptr)) {
        settle(callback, false, "the command identifier or its arguments are not whole text",
               nullptr);
        return;
    }

    // Most calls carry no bytes: their message goes without a descriptor list.
    GObjectPtr<GUnixFDList> fds;
    GVariantBuilder handles;
    g_variant_builder_init(&handles, G_VARIANT_TYPE("ah"));
    if (jsc_value_is_array(buffers)) {
        GObjectPtr<JSCValue> length_value(jsc_value_object_get_property(buffers, "length"));
        const auto count = static_cast<guint>(jsc_value_to_int32(length_value.get()));
        for (guint i = 0; i < count; ++i) {
            GObjectPtr<JSCValue> array(jsc_value_object_get_property_at_index(buffers, i));
            if (!jsc_value_is_typed_array(array.get())) continue;
            gsize length = 0;
            const auto* start = static_cast<const std::uint8_t*>(
                jsc_value_typed_array_get_data(array.get(), &length));
            const int fd =
                seal_bytes(std::span(start, jsc_value_typed_array_get_size(array.get())));
            if (fd >= 0 && !fds) fds.reset(g_unix_fd_list_new());
            const gint index = fd >= 0 ? g_unix_fd_list_append(fds.get(), fd, nullptr) : -1;
            if (fd >= 0) close(fd);
            if (index < 0) {
                g_variant_builder_clear(&handles);
                settle(callback, false, "the argument's bytes could not be handed over", nullptr);
                return;
            }
            g_variant_builder_add(&handles, "h", index);
        }
    }
    GVariant* parameters = g_variant_new(
        "(sss@ahssst)", key, identifier->c_str(), json->c_str(), g_variant_builder_end(&handles),
        shown->url.c_str(), shown->origin.c_str(), shown->domain.c_str(), static_cast<guint64>(id));
    webkit_web_page_send_message_to_view(
        page.get(),
        webkit_user_message_new_with_fd_list(protocol::invoke_name, parameters, fds.get()), nullptr,
        guard<on_reply>, g_object_ref(callback));
    VORPEL_BRIDGE_MARK("ext.sent");
}

void tell_documents_gone(WebKitWebPage* page, const std::vector<std::uint64_t>& gone) {
    if (gone.empty()) return;
    GVariantBuilder ids;
    g_variant_builder_init(&ids, G_VARIANT_TYPE("at"));
    for (const std::uint64_t id : gone) g_variant_builder_add(&ids, "t", static_cast<guint64>(id));
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(protocol::gone_name,
                                g_variant_new("(@at)", g_variant_builder_end(&ids))),
        nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    // The frame's previous document, if any, is gone.
    const guint64 frame_id = webkit_frame_get_id(frame);
    if (const auto previous = frame_documents.find(frame_id); previous != frame_documents.end()) {
        tell_documents_gone(page, {previous->second});
        forget(previous->second);
        frame_documents.erase(previous);
    }

    GObjectPtr<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
    GObjectPtr<JSCValue> install(jsc_context_evaluate_with_source_uri(
        context.get(), bridge::page_script.data(), static_cast<gssize>(bridge::page_script.size()),
        "orrery-bridge.js", 1));
    const std::uint64_t id = new_document_id();
    GObjectPtr<JSCValue> native(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(guard<send>), GSIZE_TO_POINTER(id), nullptr, G_TYPE_NONE,
        5, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
    GObjectPtr<JSCValue> deliver(jsc_value_function_call(install.get(), JSC_TYPE_VALUE,
                                                         native.get(), G_TYPE_STRING,
                                                         launch_key.c_str(), G_TYPE_NONE));
    if (JSCException* exception = jsc_context_get_exception(context.get())) {
        g_warning("orrery: the bridge's page script failed: %s",
                  jsc_exception_get_message(exception));
        jsc_context_clear_exception(context.get());
        return;
    }
    auto document = std::make_unique<Document>();
    document->frame_id = frame_id;
    g_weak_ref_init(&document->frame, frame);
    g_weak_ref_init(&document->page, page);
    document->deliver = std::move(deliver);
    documents.emplace(id, std::move(document));
    frame_documents[frame_id] = id;
}

// A script from the web view: run it in the main frame's document, in the
// page's own world, as webkit_web_view_evaluate_javascript would.
void evaluate(WebKitWebPage* page, WebKitUserMessage* message) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::evaluate_type))) {
        return;
    }
    const GVariantPtr bytes(g_variant_get_child_value(parameters, 0));
    gsize size = 0;
    const auto* script = static_cast<const char*>(g_variant_get_fixed_array(bytes.get(), &size, 1));
    // Deprecated without a replacement: the main frame is what the page's
    // scripts run in, and all this needs.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (frame == nullptr || size == 0) return;
    GObjectPtr<JSCContext> context(
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default()));
    GObjectPtr<JSCValue> result(
        jsc_context_evaluate(context.get(), script, static_cast<gssize>(size)));
    if (jsc_context_get_exception(context.get()) != nullptr) {
        jsc_context_clear_exception(context.get());
    }
}

// A message from the web view: a script to run, or a channel message to
// deliver to the document it names.
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, protocol::evaluate_name) == 0) {
        evaluate(page, message);
        return TRUE;
    }
    if (std::strcmp(name, protocol::channel_name) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    bool delivered = false;
    if (parameters != nullptr &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::channel_type))) {
        guint64 id = 0;
        guint32 channel = 0;
        const char* payload = nullptr;
        gboolean fetch = FALSE;
        g_variant_get(parameters, "(tu&sb)", &id, &channel, &payload, &fetch);
        const auto found = documents.find(id);
        if (found != documents.end()) {
            GObjectPtr<WebKitFrame> frame(
                static_cast<WebKitFrame*>(g_weak_ref_get(&found->second->frame)));
            if (frame) {
                GObjectPtr<JSCValue> result(jsc_value_function_call(
                    found->second->deliver.get(), G_TYPE_UINT, channel, G_TYPE_STRING, payload,
                    G_TYPE_BOOLEAN, fetch, G_TYPE_NONE));
                delivered = true;
            } else {
                // The frame was removed: its document went with it.
                frame_documents.erase(found->second->frame_id);
                forget(id);
            }
        }
    }
    webkit_user_message_send_reply(
        message, webkit_user_message_new(protocol::channel_name,
                                         g_variant_new(protocol::channel_reply_type, delivered)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(guard<on_page_message>), nullptr);
}

void initialize(WebKitWebExtension* extension, const GVariant* user_data) {
    auto* data = const_cast<GVariant*>(user_data);
    if (data == nullptr || !g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::init_type))) {
        g_warning("orrery: the bridge extension got no start-up data; pages get no bridge");
        return;
    }
    const char* version = nullptr;
    const char* key = nullptr;
    g_variant_get(data, "(&s&s)", &version, &key);
    if (std::strcmp(version, protocol::version) != 0) {
        g_warning("orrery: the bridge extension speaks %s, the program %s; pages get no bridge",
                  protocol::version, version);
        return;
    }
    launch_key = key;
    isolated_world = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(guard<on_window_object_cleared>), nullptr);
    g_signal_connect(extension, "page-created", G_CALLBACK(guard<on_page_created>), nullptr);
}

}  // namespace
}  // namespace orrery::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
    orrery::gtk::guard<orrery::gtk::initialize>(extension, user_data);
}
