// Transport (c): the page POSTs each call to orrery://invoke/<identifier>
// with fetch; the program reads the request in a custom URI scheme handler
// and answers with the response. The engine sets the request's Origin header
// from the calling document.
#include "bridge.hpp"
#include "page_scripts.hpp"

#include <libsoup/soup.h>

#include <utility>

namespace bridge {
namespace {

constexpr const char* scheme = "orrery";
constexpr const char* base = "orrery://invoke/";
constexpr const char* key_header = "X-Orrery-Key";

void finish_error(WebKitURISchemeRequest* request, const char* message) {
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, message));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// A request waiting for its answer. One dropped unanswered ends with a load
// error: WebKit wants every request finished.
class Pending {
  public:
    explicit Pending(WebKitURISchemeRequest* request)
        : request_(adopt(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))) {}
    Pending(Pending&& other) noexcept = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    Pending& operator=(Pending&&) = delete;
    ~Pending() {
        if (request_) finish_error(request_.get(), "dropped");
    }
    // The request, which the caller finishes; this no longer does.
    GObjectPtr<WebKitURISchemeRequest> take() { return std::move(request_); }

  private:
    GObjectPtr<WebKitURISchemeRequest> request_;
};

// The whole request body; an empty one when there is none.
std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
    std::vector<std::uint8_t> body;
    const auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) return body;
    std::uint8_t chunk[65536];
    for (;;) {
        const gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (got <= 0) break;
        body.insert(body.end(), chunk, chunk + got);
    }
    return body;
}

void finish(WebKitURISchemeRequest* request, const std::string& origin, int status,
            const char* type, GBytes* body) {
    const auto stream = adopt(g_memory_input_stream_new_from_bytes(body));
    const auto owned_response = adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
    WebKitURISchemeResponse* response = owned_response.get();
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    // The headers replace the whole header list, so they carry the content
    // type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", key_header);
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<Host*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const std::string origin = origin_header != nullptr ? origin_header : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);

    // The CORS preflight that the key header brings; its answer is cached for
    // Access-Control-Max-Age.
    if (g_strcmp0(method, "OPTIONS") == 0) {
        static std::size_t preflights = 0;
        std::printf("preflight %s %zu %s\n", host.transport_name().data(), ++preflights,
                    webkit_uri_scheme_request_get_uri(request));
        const BytesPtr empty(g_bytes_new_static("", 0));
        finish(request, origin, 204, "text/plain", empty.get());
        return;
    }
    if (g_strcmp0(method, "POST") != 0 || headers == nullptr) {
        finish_error(request, "not a bridge call");
        return;
    }

    const char* key = soup_message_headers_get_one(headers, key_header);
    const GCharPtr identifier(
        g_uri_unescape_string(webkit_uri_scheme_request_get_path(request) + 1, nullptr));
    const auto body = read_body(request);
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    // A text body is the JSON argument; any other is bytes.
    const bool is_text = type != nullptr && g_str_has_prefix(type, "text/plain");
    Call call{
        key != nullptr ? key : "",
        identifier ? identifier.get() : "",
        is_text ? std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) : "",
        is_text ? std::span<const std::uint8_t>() : std::span(body),
        !is_text,
        {},
        origin};

    host.handle(call, [pending = Pending(request), origin](Reply reply) mutable {
        const auto request = pending.take();
        if (reply.bytes) {
            finish(request.get(), origin, 200, "application/octet-stream", reply.bytes.get());
        } else {
            const BytesPtr text(g_bytes_new(reply.text.data(), reply.text.size()));
            finish(request.get(), origin, reply.ok ? 200 : 400,
                   reply.ok ? "application/json" : "text/plain", text.get());
        }
    });
}

}  // namespace

void prepare_scheme(WebKitWebContext* context, WebKitUserContentManager* content, Host& host) {
    webkit_web_context_register_uri_scheme(context, scheme, on_request, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so an https page may fetch from it (no mixed content); CORS
    // enabled, so a cross-origin fetch is allowed at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    const std::string source =
        "(" + std::string(scripts::scheme) + ")(\"" + host.key() + "\", \"" + base + "\");";
    const UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace bridge
