#include "gtk/gtk_navigation.hpp"

#include "gtk/gtk_callback.hpp"

namespace orrery::gtk {
namespace {

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers == nullptr) return false;
    char* disposition = nullptr;
    if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
        return false;
    }
    const GCharPtr owned(disposition);
    return g_ascii_strcasecmp(owned.get(), "attachment") == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& events = *static_cast<detail::WebViewEvents*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (events.on_navigation(uri ? uri : "")) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // There is no new-window handler: links and forms aimed at a new
            // window do nothing.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // A response the web view cannot show, or one the server marks as
            // an attachment, would become a download; with no download
            // handler it is dropped and the current page stays.
            auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) ||
                is_attachment(webkit_response_policy_decision_get_response(response_decision))) {
                webkit_policy_decision_ignore(decision);
            } else {
                webkit_policy_decision_use(decision);
            }
            return TRUE;
        }
        default: return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // No new windows: window.open() gets null.
    return nullptr;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    // Printing is not offered: no print dialog opens.
    return TRUE;
}

}  // namespace

void watch_navigation(WebKitWebView* view, detail::WebViewEvents& events,
                      std::vector<SignalConnection>& connections) {
    connections.emplace_back(view, "decide-policy", G_CALLBACK((guard<on_decide_policy, TRUE>)),
                             &events);
    connections.emplace_back(view, "create", G_CALLBACK(guard<on_create>), nullptr);
    connections.emplace_back(view, "print", G_CALLBACK((guard<on_print, TRUE>)), nullptr);
}

}  // namespace orrery::gtk
