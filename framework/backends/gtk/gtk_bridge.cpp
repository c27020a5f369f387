/*
 * Carries page calls to the runtime, and answers and channel payloads back, as WebKitUserMessages.
 * A call enters at on_message, which checks its type, copies its byte buffers out of sealed memfds
 * and passes an Invocation to the events object; the reply function inside it turns the Answer
 * into a message whenever the runtime calls it. Channel payloads leave through send_to_channel,
 * and a failed delivery is reported as a gone document. That reply can arrive after the connection
 * is destroyed, so its callback finds the events object through data stored on the web view, which
 * the destructor clears.
 */
#include "gtk/gtk_bridge.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bridge/trace.hpp"
#include "bridge/wire.hpp"
#include "gtk/extension/protocol.hpp"
#include "gtk/extension/sealed_bytes.hpp"
#include "gtk/gtk_callback.hpp"

namespace orrery::gtk {
namespace {

constexpr const char* extension_file = "orrery-web-extension.so";
// Where the web view finds the backend of a call's web view when a reply to
// a channel message comes back: the web view may outlive its backend object.
constexpr const char* impl_key = "orrery-bridge-events";

// The largest byte buffer a page may send in one argument.
constexpr off_t max_buffer = off_t{256} << 20;

// Builds the one reply shape all answers share: a success flag, a text, and an optional handle to
// a file descriptor. Errors and JSON travel in the text with no handle; bytes travel in a sealed
// memfd with the text empty. Invalid UTF-8 in the JSON is replaced, because dump would otherwise
// throw and a GVariant string must be valid UTF-8.
WebKitUserMessage* reply_message(const Answer& answer) {
    using protocol::reply_name;
    const auto plain = [](bool ok, const std::string& text) {
        return webkit_user_message_new(reply_name,
                                       g_variant_new("(bsm@h)", ok, text.c_str(), nullptr));
    };
    switch (answer.kind) {
        case Answer::Kind::Error: return plain(false, answer.error);
        case Answer::Kind::Json:
            return plain(
                true, answer.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        case Answer::Kind::Bytes: break;
    }
    // The descriptor list takes ownership of fd, so it is not closed here. The handle value 0 is
    // the descriptor's index in that list, not the descriptor itself.
    const int fd = seal_bytes(answer.bytes);
    if (fd < 0) return plain(false, "the result could not be handed over");
    GObjectPtr<GUnixFDList> fds = adopt(g_unix_fd_list_new_from_array(&fd, 1));
    return webkit_user_message_new_with_fd_list(
        reply_name, g_variant_new("(bsm@h)", TRUE, "", g_variant_new_handle(0)), fds.get());
}

// The byte buffers of a call, read from the sealed memfds the message holds.
std::optional<std::vector<Bytes>> read_buffers(WebKitUserMessage* message, GVariant* handles) {
    // One bad buffer fails the whole call: the result is either every buffer in argument order or
    // nothing. A call without buffers gives an empty vector, which is a success.
    std::vector<Bytes> buffers;
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    const gsize count = g_variant_n_children(handles);
    for (gsize i = 0; i < count; ++i) {
        gint32 index = 0;
        g_variant_get_child(handles, i, "h", &index);
        // The list returns a duplicate of its descriptor, so each one obtained here has to be
        // closed, whether or not the read succeeds.
        const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, nullptr) : -1;
        if (fd < 0) return std::nullopt;
        const off_t size = sealed_size(fd);
        // The size is checked before memory is allocated for it. The limit is inclusive: 268435456
        // bytes pass, one more is refused.
        bool ok = size >= 0 && size <= max_buffer;
        if (ok) {
            Bytes bytes(static_cast<std::size_t>(size));
            ok = read_sealed(fd, bytes);
            if (ok) buffers.push_back(std::move(bytes));
        }
        close(fd);
        if (!ok) return std::nullopt;
    }
    return buffers;
}

void on_channel_reply(GObject* view, GAsyncResult* result, gpointer data) {
    const std::uint64_t document = *take_back<std::uint64_t>(data);
    GObjectPtr<WebKitUserMessage> reply =
        adopt(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    // Stays false when the send failed, when the reply has another type, and when the page side
    // answered false; all three count as the document being gone.
    bool delivered = false;
    if (reply) {
        GVariant* parameters = webkit_user_message_get_parameters(reply.get());
        if (parameters != nullptr &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::channel_reply_type))) {
            gboolean value = FALSE;
            g_variant_get(parameters, "(b)", &value);
            delivered = value;
        }
    }
    if (delivered) return;
    // Null once the BridgeConnection is destroyed, in which case a late reply is dropped without a
    // report.
    if (auto* events = static_cast<detail::WebViewEvents*>(g_object_get_data(view, impl_key))) {
        const std::uint64_t gone[] = {document};
        events->on_documents_gone(gone);
    }
}

}  // namespace

// Resolves the executable through /proc/self/exe, so the result depends neither on the working
// directory nor on how the program was started. File system failures go into the error code
// instead of being thrown.
std::expected<ExtensionLocation, Error> find_web_extension_directory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected(Error{"cannot find the program's own file: " + error.message()});
    }
    // Beside the program in a build tree; under lib/<program> when installed.
    const std::filesystem::path installed =
        program.parent_path().parent_path() / "lib" / program.filename();
    // For a program at /usr/bin/demo these are /usr/bin/orrery-web-extension and
    // /usr/lib/demo/web-extension. The first that holds the extension file wins, and only the
    // second fills in install_directory.
    const std::filesystem::path candidates[] = {
        program.parent_path() / "orrery-web-extension",
        installed / "web-extension",
    };
    if (std::filesystem::is_regular_file(candidates[0] / extension_file, error)) {
        return ExtensionLocation{candidates[0].string(), {}};
    }
    if (std::filesystem::is_regular_file(candidates[1] / extension_file, error)) {
        return ExtensionLocation{candidates[1].string(), installed.string()};
    }
    return std::unexpected(Error{std::string("the web-process extension ") + extension_file +
                                 " is missing: looked in " + candidates[0].string() + " and " +
                                 candidates[1].string()});
}

// WebKit uses both settings when it launches a web process, so this has to run before the context
// loads anything. The key is copied into a std::string because a string_view need not end in a
// null character.
void prepare_bridge(WebKitWebContext* context, const std::string& extension_directory,
                    std::string_view launch_key) {
    webkit_web_context_set_web_extensions_directory(context, extension_directory.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context,
        g_variant_new(protocol::init_type, protocol::version, std::string(launch_key).c_str()));
}

// The events pointer is stored on the view as well as in the member, for on_channel_reply, which
// is given the view but not this object.
BridgeConnection::BridgeConnection(WebKitWebView* view, detail::WebViewEvents& events)
    : view_(view), events_(events) {
    g_object_set_data(G_OBJECT(view_), impl_key, &events_);
    message_ =
        SignalConnection(view_, "user-message-received", G_CALLBACK(guard<on_message>), this);
}

// Disconnecting stops on_message from running with a dead pointer, and clearing the stored data
// does the same for channel replies still on their way.
BridgeConnection::~BridgeConnection() {
    message_.disconnect();
    g_object_set_data(G_OBJECT(view_), impl_key, nullptr);
}

void BridgeConnection::send_to_channel(std::uint64_t document, std::uint32_t channel,
                                       const std::string& payload, bool fetch) {
    WebKitUserMessage* message = webkit_user_message_new(
        protocol::channel_name,
        g_variant_new(protocol::channel_type, static_cast<guint64>(document),
                      static_cast<guint32>(channel), payload.c_str(), fetch ? TRUE : FALSE));
    // The callback is handed the document number rather than this connection, which may no longer
    // exist when the reply comes.
    webkit_web_view_send_message_to_page(view_, message, nullptr, guard<on_channel_reply>,
                                         hand_over<std::uint64_t>(document));
}

void BridgeConnection::evaluate(std::string_view script) {
    // The script goes as a byte array with an explicit length, so it needs no terminating null and
    // may contain any byte. The array is copied into the variant.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, script.data(), script.size(), 1);
    webkit_web_view_send_message_to_page(
        view_, webkit_user_message_new(protocol::evaluate_name, g_variant_new_tuple(&bytes, 1)),
        nullptr, nullptr, nullptr);
}

// Returning TRUE claims the message, even when it is malformed and dropped; FALSE leaves a message
// with an unknown name to other handlers.
gboolean BridgeConnection::on_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<BridgeConnection*>(data);
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (std::strcmp(name, protocol::gone_name) == 0) {
        if (parameters != nullptr &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::gone_type))) {
            // Has to stay alive while values is in use, since the fixed array points into this
            // variant's memory.
            const GVariantPtr ids(g_variant_get_child_value(parameters, 0));
            gsize count = 0;
            const auto* values = static_cast<const guint64*>(
                g_variant_get_fixed_array(ids.get(), &count, sizeof(guint64)));
            std::vector<std::uint64_t> gone(values, values + count);
            self->events_.on_documents_gone(gone);
        }
        return TRUE;
    }
    if (std::strcmp(name, protocol::invoke_name) != 0) return FALSE;
    VORPEL_BRIDGE_MARK("ui.received");
    // Anything else than what the extension sends is dropped unanswered.
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::invoke_type))) {
        return TRUE;
    }
    // The "&s" strings are borrowed from the message's parameters and must not be freed. "@ah"
    // instead returns a new reference, which the GVariantPtr below releases.
    const char* key = nullptr;
    const char* identifier = nullptr;
    const char* arguments = nullptr;
    GVariant* handles_out = nullptr;
    const char* url = nullptr;
    const char* origin = nullptr;
    const char* domain = nullptr;
    guint64 document = 0;
    g_variant_get(parameters, "(&s&s&s@ah&s&s&st)", &key, &identifier, &arguments, &handles_out,
                  &url, &origin, &domain, &document);
    const GVariantPtr handles(handles_out);
    auto buffers = read_buffers(message, handles.get());

    // A document that relaxed document.domain (the page script keeps any
    // from doing so) is judged as one with an opaque origin: refused.
    if (bridge::domain_relaxed(origin, domain)) origin = "null";
    detail::Invocation invocation{key, identifier, arguments, {}, url, origin, document, nullptr};
    // The reply may come later; the message is kept until then.
    std::shared_ptr<WebKitUserMessage> held(WEBKIT_USER_MESSAGE(g_object_ref(message)),
                                            GObjectUnref{});
    // The closure shares ownership of the message, so copies of the function can be stored and
    // called after this handler has returned.
    invocation.reply = [held](const Answer& answer) {
        VORPEL_BRIDGE_MARK("ui.answer");
        webkit_user_message_send_reply(held.get(), reply_message(answer));
        VORPEL_BRIDGE_MARK("ui.sent");
    };
    // Unlike a message of the wrong type, this call is well formed, so the page gets an error
    // instead of waiting for an answer. The runtime never sees the call.
    if (!buffers) {
        invocation.reply(Answer::failure("the argument's bytes could not be read"));
        return TRUE;
    }
    invocation.buffers = std::move(*buffers);
    self->events_.on_invoke(std::move(invocation));
    return TRUE;
}

}  // namespace orrery::gtk
