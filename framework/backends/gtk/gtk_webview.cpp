#include "gtk/gtk_webview.hpp"

#include <utility>

namespace orrery::gtk {
namespace {

// Tells the framework, before the file chooser opens, whether the file input
// the user activated asks for a directory: WebKit's chooser request does not
// say. It runs in a script world of its own, out of the pages' reach.
constexpr const char* internal_world = "orrery-internal";
constexpr const char* file_input_handler = "orreryFileInput";
constexpr const char* file_input_script = R"JS(
document.addEventListener('click', function (event) {
  var target = event.target;
  if (target instanceof HTMLInputElement && target.type === 'file') {
    window.webkit.messageHandlers.orreryFileInput.postMessage(
        target.hasAttribute('webkitdirectory'));
  }
}, true);
)JS";

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    }
    return false;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    char** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return paths;
    for (char** uri = uris; *uri; ++uri) {
        if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) {
            paths.emplace_back(path.get());
        }
    }
    g_strfreev(uris);
    return paths;
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (headers == nullptr) return false;
    char* disposition = nullptr;
    bool attachment = false;
    if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
        attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
        g_free(disposition);
    }
    return attachment;
}

// One open file chooser: it keeps WebKit's request until the user answers.
struct FileChooserRun {
    GObjectPtr<WebKitFileChooserRequest> request;
    GObjectPtr<GtkFileChooserNative> dialog;
    SignalConnection response;
};

void on_file_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<FileChooserRun> run(static_cast<FileChooserRun*>(data));
    if (response != GTK_RESPONSE_ACCEPT) {
        webkit_file_chooser_request_cancel(run->request.get());
        return;
    }
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const char*> paths;
    for (GSList* file = files; file; file = file->next) {
        paths.push_back(static_cast<const char*>(file->data));
    }
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(run->request.get(), paths.data());
    g_slist_free_full(files, g_free);
}

}  // namespace

// --- The web view -------------------------------------------------------------

GtkWebViewImpl::GtkWebViewImpl(WebKitWebView* view, detail::WebViewEvents& events,
                               const WindowConfig& config,
                               std::span<const std::string> document_scripts)
    : view_(ref_sink(view)), events_(events), bridge_(view, events) {
    connect(view, "load-changed", G_CALLBACK(on_load_changed));
    connect(view, "load-failed", G_CALLBACK(on_load_failed));
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
    connect(view, "create", G_CALLBACK(on_create));
    connect(view, "print", G_CALLBACK(on_print));
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser));

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, file_input_handler, internal_world);
    connect(content, "script-message-received::orreryFileInput", G_CALLBACK(on_file_input_message));
    WebKitUserScript* script = webkit_user_script_new_for_world(
        file_input_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, internal_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    for (const std::string& text : document_scripts) {
        WebKitUserScript* added =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, added);
        webkit_user_script_unref(added);
    }

    if (config.drag_drop_enabled) {
        connect(view, "drag-motion", G_CALLBACK(on_drag_motion));
        connect(view, "drag-leave", G_CALLBACK(on_drag_leave));
        connect(view, "drag-drop", G_CALLBACK(on_drag_drop));
        connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received));
    }
}

GtkWebViewImpl::~GtkWebViewImpl() {
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
    connections_.clear();
}

void GtkWebViewImpl::connect(gpointer instance, const char* signal, GCallback callback) {
    connections_.emplace_back(instance, signal, callback, this);
}

void GtkWebViewImpl::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWebViewImpl::send_to_channel(std::uint64_t document, std::uint32_t channel,
                                     const std::string& payload, bool fetch) {
    bridge_.send_to_channel(document, channel, payload, fetch);
}

void GtkWebViewImpl::reload() { webkit_web_view_reload(view_.get()); }

void GtkWebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        impl->load_failed_ = false;
        return;
    }
    // WebKit reports a failed load as finished too, right after load-failed:
    // that is not a page that loaded.
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(impl->load_failed_, false)) return;
    // The URI property may still name the previous page until the load is
    // committed; at COMMITTED and FINISHED it is the page's own.
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    impl->events_.on_load_changed(
        event == WEBKIT_LOAD_COMMITTED ? PageLoadEvent::Started : PageLoadEvent::Finished,
        uri ? uri : "");
}

gboolean GtkWebViewImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError* error, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    impl->load_failed_ = true;
    // A load replaced by another one, or stopped because its response is not
    // shown (a download, an attachment), leaves the current page as it was.
    const bool page_stays =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
    if (!page_stays) {
        impl->events_.on_load_failed(failing_uri ? failing_uri : "");
    }
    // Handled: WebKit's own error page is not shown. It would commit under
    // the failing address, and so pass for a page of that origin.
    return TRUE;
}

gboolean GtkWebViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (impl->events_.on_navigation(uri ? uri : "")) {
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

GtkWidget* GtkWebViewImpl::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // No new windows: window.open() gets null.
    return nullptr;
}

gboolean GtkWebViewImpl::on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
    // Printing is not offered: no print dialog opens.
    return TRUE;
}

void GtkWebViewImpl::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<GtkWebViewImpl*>(self)->events_.on_web_process_terminated();
}

void GtkWebViewImpl::on_file_input_message(WebKitUserContentManager*,
                                           WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    static_cast<GtkWebViewImpl*>(self)->file_input_wants_directory_ =
        jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
}

gboolean GtkWebViewImpl::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                             gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    const bool directory = std::exchange(impl->file_input_wants_directory_, false);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;

    auto run = std::make_unique<FileChooserRun>();
    run->request =
        GObjectPtr<WebKitFileChooserRequest>(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)));
    run->dialog = adopt(gtk_file_chooser_native_new(
        directory ? "Select Folder" : "Open File", parent,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        directory ? "_Select" : "_Open", "_Cancel"));
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(run->dialog.get());
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog),
                                         webkit_file_chooser_request_get_select_multiple(request));
    gtk_native_dialog_set_modal(dialog, TRUE);
    FileChooserRun* owned = run.get();
    run->response =
        SignalConnection(dialog, "response", G_CALLBACK(on_file_chooser_response), owned);
    gtk_native_dialog_show(dialog);
    (void)run.release();  // freed by on_file_chooser_response
    return TRUE;
}

// Files dragged onto the web view are the framework's: WebKit never sees
// them, so pages get no DOM drag-and-drop events for them. Other drags (text,
// links from within the page) stay WebKit's.
gboolean GtkWebViewImpl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                        guint time, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (!drag.active && !offers_files(context)) return FALSE;
    if (drag.leave_source != 0) {
        g_source_remove(drag.leave_source);
        drag.leave_source = 0;
    }
    drag.x = x;
    drag.y = y;
    if (!drag.active) {
        drag.active = true;
        // The enter event carries the paths, which arrive with the data.
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (drag.entered) {
        impl->events_.on_drag({detail::DragPhase::Over, {}, drag.x, drag.y});
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkWebViewImpl::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    if (!impl->drag_.active) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK announces a leave right before every drop; wait until the loop is
    // idle to know whether a drop followed.
    if (impl->drag_.leave_source == 0) {
        impl->drag_.leave_source = g_idle_add(on_drag_leave_idle, impl);
    }
}

gboolean GtkWebViewImpl::on_drag_leave_idle(gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    impl->drag_.leave_source = 0;
    if (impl->drag_.active && !impl->drag_.dropping) {
        const bool entered = impl->drag_.entered;
        impl->reset_drag();
        if (entered) impl->events_.on_drag({detail::DragPhase::Leave, {}, 0, 0});
    }
    return G_SOURCE_REMOVE;
}

gboolean GtkWebViewImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (!drag.active) return FALSE;
    if (drag.leave_source != 0) {
        g_source_remove(drag.leave_source);
        drag.leave_source = 0;
    }
    drag.dropping = true;
    drag.x = x;
    drag.y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void GtkWebViewImpl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                           GtkSelectionData* data, guint, guint time,
                                           gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (!drag.active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths = dropped_paths(data);
    if (drag.dropping) {
        const double x = drag.x;
        const double y = drag.y;
        impl->reset_drag();
        gtk_drag_finish(context, TRUE, FALSE, time);
        impl->events_.on_drag({detail::DragPhase::Drop, std::move(paths), x, y});
    } else if (!drag.entered) {
        drag.entered = true;
        impl->events_.on_drag({detail::DragPhase::Enter, std::move(paths), drag.x, drag.y});
    }
}

void GtkWebViewImpl::reset_drag() {
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
    drag_ = Drag{};
}

}  // namespace orrery::gtk
