#include "gtk/gtk_webview.hpp"

#include <optional>
#include <utility>

#include "runtime/file_accept.hpp"

namespace orrery::gtk {
namespace {

// Tells the framework, before the file chooser opens, what the file input
// that opens it asks for (a directory; the types in its accept attribute):
// WebKit's chooser request says neither. It runs in a script world of its
// own, out of the pages' reach, and hears of clicks on file inputs and of
// showPicker() calls, which the page-world script below announces with an
// event on the input. A page that fakes that event only chooses how its own
// file input's chooser opens, which its attributes already let it do.
constexpr const char* internal_world = "orrery-internal";
constexpr const char* file_input_handler = "orreryFileInput";
constexpr const char* file_input_script = R"JS(
(function () {
  function tell(event) {
    var target = event.composedPath()[0];
    if (target instanceof HTMLInputElement && target.type === 'file') {
      window.webkit.messageHandlers.orreryFileInput.postMessage({
        directory: target.hasAttribute('webkitdirectory'),
        accept: target.getAttribute('accept') || ''
      });
    }
  }
  document.addEventListener('click', tell, true);
  document.addEventListener('orrery-show-picker', tell, true);
})();
)JS";
constexpr const char* show_picker_script = R"JS(
(function () {
  var proto = HTMLInputElement.prototype;
  var original = proto.showPicker;
  if (typeof original !== 'function') return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var PickerEvent = Event;
  Object.defineProperty(proto, 'showPicker', {
    configurable: true, writable: true, enumerable: true,
    value: function showPicker() {
      if (this instanceof HTMLInputElement && this.type === 'file') {
        dispatch.call(this, new PickerEvent('orrery-show-picker', { composed: true }));
      }
      return original.apply(this, arguments);
    }
  });
})();
)JS";

// The chooser's filter for an accept attribute, or null when it names no
// type or extension the filter can use.
GtkFileFilter* accept_filter(const std::string& accept) {
    const detail::FileAccept parsed = detail::parse_file_accept(accept);
    if (parsed.empty()) return nullptr;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, accept.c_str());
    for (const std::string& type : parsed.mime_types) {
        gtk_file_filter_add_mime_type(filter, type.c_str());
    }
    for (const std::string& extension : parsed.extensions) {
        gtk_file_filter_add_pattern(filter, detail::extension_glob(extension).c_str());
    }
    return filter;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    }
    return false;
}

// The local paths of a dropped URI list, or nothing unless every URI in it
// names a local file: a list with a web link is a link, not files.
std::optional<std::vector<std::string>> dropped_files(GtkSelectionData* data) {
    std::vector<std::string> paths;
    char** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return std::nullopt;
    bool files = uris[0] != nullptr;
    for (char** uri = uris; files && *uri; ++uri) {
        GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)};
        if (path) {
            paths.emplace_back(path.get());
        } else {
            files = false;
        }
    }
    g_strfreev(uris);
    if (!files) return std::nullopt;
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

// --- Failed loads ----------------------------------------------------------------
// What kind of failure WebKit's error is. WebKit passes on the domain and code
// of the network library's error (GIO's, GLib's resolver's, its own).
detail::LoadFailure classify_load_failure(const GError* error) {
    using detail::LoadFailure;
    if (error->domain == WEBKIT_POLICY_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL)) {
        return LoadFailure::NotShown;
    }
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)) {
        return LoadFailure::NotFound;
    }
    if (error->domain == G_TLS_ERROR) return LoadFailure::Insecure;
    if (!g_network_monitor_get_network_available(g_network_monitor_get_default())) {
        return LoadFailure::Offline;
    }
    if (error->domain == G_RESOLVER_ERROR) return LoadFailure::HostNotFound;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
        return LoadFailure::Refused;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return LoadFailure::TimedOut;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE)) {
        return LoadFailure::Offline;
    }
    return LoadFailure::Other;
}

constexpr const char* failure_css = R"CSS(
.orrery-load-failure { background-color: #f6f5f4; color: #241f31; }
.orrery-load-failure .title { font-size: 150%; font-weight: bold; }
)CSS";

// The failure view: plain words and a Retry button, in the middle of an
// opaque panel that takes the pointer from the web view under it.
GtkWidget* make_failure_view(GtkLabel** title, GtkLabel** message, GtkWidget** retry) {
    GtkWidget* panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto css = adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), failure_css, -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(panel);
    gtk_style_context_add_class(style, "orrery-load-failure");
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(column, TRUE);
    *title = GTK_LABEL(gtk_label_new(""));
    *message = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_line_wrap(*message, TRUE);
    gtk_label_set_max_width_chars(*message, 60);
    gtk_label_set_justify(*message, GTK_JUSTIFY_CENTER);
    *retry = gtk_button_new_with_label("Retry");
    gtk_widget_set_halign(*retry, GTK_ALIGN_CENTER);
    for (GtkWidget* widget : {GTK_WIDGET(*title), GTK_WIDGET(*message), *retry, column, panel}) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(*title)), "title");
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(*title), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(*message), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), *retry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(panel), column, TRUE, TRUE, 0);
    gtk_widget_show_all(column);
    // Shown only when a load fails, whatever shows the window.
    gtk_widget_set_no_show_all(panel, TRUE);
    return panel;
}
// --- End of failed loads -------------------------------------------------------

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

// Context menu items that do nothing in this framework: downloads are never
// saved and new windows are refused.
bool works_here(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return false;
        default: return true;
    }
}

bool is_separator(WebKitContextMenuItem* item) {
    return webkit_context_menu_item_is_separator(item);
}

}  // namespace

// --- The web view -------------------------------------------------------------

GtkWebViewImpl::GtkWebViewImpl(WebKitWebView* view, detail::WebViewEvents& events,
                               const WindowConfig& config,
                               std::span<const std::string> document_scripts)
    : view_(ref_sink(view)), events_(events), bridge_(view, events) {
    connect(view, "load-changed", G_CALLBACK(on_load_changed));
    connect(view, "load-failed", G_CALLBACK(on_load_failed));
    // --- Failed loads ---
    overlay_ = ref_sink(GTK_OVERLAY(gtk_overlay_new()));
    gtk_container_add(GTK_CONTAINER(overlay_.get()), GTK_WIDGET(view));
    GtkWidget* retry = nullptr;
    failure_ = make_failure_view(&failure_title_, &failure_message_, &retry);
    gtk_overlay_add_overlay(overlay_.get(), failure_);
    connect(retry, "clicked", G_CALLBACK(on_retry_clicked));
    connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors));
    connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(on_network_changed));
    // --- End of failed loads ---
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
    connect(view, "create", G_CALLBACK(on_create));
    connect(view, "print", G_CALLBACK(on_print));
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser));
    connect(view, "context-menu", G_CALLBACK(on_context_menu));

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, file_input_handler, internal_world);
    connect(content, "script-message-received::orreryFileInput", G_CALLBACK(on_file_input_message));
    WebKitUserScript* script = webkit_user_script_new_for_world(
        file_input_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, internal_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    WebKitUserScript* picker =
        webkit_user_script_new(show_picker_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, picker);
    webkit_user_script_unref(picker);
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

gboolean GtkWebViewImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult*, gpointer) {
    // Leave out what does nothing here, then the separators that would stand
    // at an end or next to each other; an empty menu is not shown at all.
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        if (!works_here(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    bool previous_separator = true;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        const bool separator = is_separator(item);
        if (separator && previous_separator) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        previous_separator = separator;
        ++i;
    }
    const guint count = webkit_context_menu_get_n_items(menu);
    if (count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (is_separator(last)) webkit_context_menu_remove(menu, last);
    }
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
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

// --- Failed loads ------------------------------------------------------------------
void GtkWebViewImpl::load(const std::string& uri) {
    webkit_web_view_load_uri(view_.get(), uri.c_str());
}

void GtkWebViewImpl::show_load_failure(const detail::LoadFailureView& view) {
    gtk_label_set_text(failure_title_, view.title.c_str());
    gtk_label_set_text(failure_message_, view.message.c_str());
    gtk_widget_show(failure_);
}

void GtkWebViewImpl::hide_load_failure() { gtk_widget_hide(failure_); }

// A certificate WebKit does not trust is never let through: no exception is
// ever added for it, and the failure view says the connection is not secure.
gboolean GtkWebViewImpl::on_load_failed_with_tls_errors(WebKitWebView*, gchar* failing_uri,
                                                        GTlsCertificate*, GTlsCertificateFlags,
                                                        gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    impl->load_failed_ = true;
    impl->events_.on_load_failed(failing_uri ? failing_uri : "", impl->requested_uri_,
                                 detail::LoadFailure::Insecure);
    return TRUE;
}

void GtkWebViewImpl::on_retry_clicked(GtkButton*, gpointer self) {
    static_cast<GtkWebViewImpl*>(self)->events_.on_retry_requested();
}

void GtkWebViewImpl::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    if (available) static_cast<GtkWebViewImpl*>(self)->events_.on_network_available();
}
// --- End of failed loads -----------------------------------------------------------

detail::PhysicalRect GtkWebViewImpl::bounds() {
    GtkWidget* widget = GTK_WIDGET(view_.get());
    const int scale = gtk_widget_get_scale_factor(widget);
    int x = 0;
    int y = 0;
    // From the window's client area: its child, which sits below the title
    // bar and inside the shadow GTK draws itself on Wayland.
    if (GtkWidget* top = gtk_widget_get_toplevel(widget); top != nullptr && top != widget) {
        GtkWidget* client = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
        gtk_widget_translate_coordinates(widget, client != nullptr ? client : top, 0, 0, &x, &y);
    }
    GtkAllocation allocation{};
    gtk_widget_get_allocation(widget, &allocation);
    return {{std::int64_t{x} * scale, std::int64_t{y} * scale},
            {std::int64_t{allocation.width} * scale, std::int64_t{allocation.height} * scale}};
}

void GtkWebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        impl->load_failed_ = false;
        // At this point the URI property is the address asked for; later
        // events may show where it was redirected.
        const char* requested = webkit_web_view_get_uri(view);
        impl->requested_uri_ = requested ? requested : "";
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
        impl->events_.on_load_failed(failing_uri ? failing_uri : "", impl->requested_uri_,
                                     classify_load_failure(error));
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
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    impl->file_input_ = FileInput{};
    if (!jsc_value_is_object(value)) return;
    auto directory = adopt(jsc_value_object_get_property(value, "directory"));
    auto accept = adopt(jsc_value_object_get_property(value, "accept"));
    impl->file_input_.directory =
        jsc_value_is_boolean(directory.get()) && jsc_value_to_boolean(directory.get());
    if (jsc_value_is_string(accept.get())) {
        GCharPtr text(jsc_value_to_string(accept.get()));
        impl->file_input_.accept = text.get();
    }
}

gboolean GtkWebViewImpl::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                             gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    const FileInput input = std::exchange(impl->file_input_, FileInput{});
    const bool directory = input.directory;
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
    // The input's accept attribute limits what can be chosen; WebKit's own
    // filter, which knows only its MIME types, serves when it is not known.
    std::string accept = input.accept;
    if (accept.empty()) {
        const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
        for (; types != nullptr && *types != nullptr; ++types) {
            accept += std::string(accept.empty() ? "" : ",") + *types;
        }
    }
    if (GtkFileFilter* filter = directory ? nullptr : accept_filter(accept)) {
        g_object_ref_sink(filter);
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
        g_object_unref(filter);
    }
    FileChooserRun* owned = run.get();
    run->response =
        SignalConnection(dialog, "response", G_CALLBACK(on_file_chooser_response), owned);
    gtk_native_dialog_show(dialog);
    (void)run.release();  // freed by on_file_chooser_response
    return TRUE;
}

// --- Dropped files ---------------------------------------------------------------
// Files dragged onto the web view are the framework's: WebKit never sees
// them, so pages get no DOM drag-and-drop events for them. Every other drag
// (text, a link from another program, anything dragged within the page)
// stays WebKit's. A URI list may hold files or web links, and only its data
// tells which, so the first motion of such a drag asks for the data and
// holds the drag back from WebKit until it arrives.
gboolean GtkWebViewImpl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                        guint time, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (drag.foreign) return FALSE;
    if (!drag.active && !drag.probing) {
        if (gtk_drag_get_source_widget(context) == widget || !offers_uri_list(context)) {
            drag.foreign = true;
            return FALSE;
        }
    }
    if (drag.leave_source != 0) {
        g_source_remove(drag.leave_source);
        drag.leave_source = 0;
    }
    drag.x = x;
    drag.y = y;
    drag.time = time;
    if (!drag.active && !drag.probing) {
        drag.probing = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    } else if (drag.active) {
        impl->events_.on_drag({detail::DragPhase::Over, {}, drag.x, drag.y});
    }
    gdk_drag_status(context, drag.active ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

void GtkWebViewImpl::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (drag.foreign) {
        // WebKit's drag: the next one is judged afresh.
        impl->reset_drag();
        return;
    }
    if (!drag.active && !drag.probing) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK announces a leave right before every drop; wait until the loop is
    // idle to know whether a drop followed.
    if (drag.leave_source == 0) {
        drag.leave_source = g_idle_add(on_drag_leave_idle, impl);
    }
}

gboolean GtkWebViewImpl::on_drag_leave_idle(gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    impl->drag_.leave_source = 0;
    if ((impl->drag_.active || impl->drag_.probing) && !impl->drag_.dropping) {
        const bool entered = impl->drag_.active;
        impl->reset_drag();
        if (entered) impl->events_.on_drag({detail::DragPhase::Leave, {}, 0, 0});
    }
    return G_SOURCE_REMOVE;
}

gboolean GtkWebViewImpl::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                      guint time, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (drag.foreign || (!drag.active && !drag.probing)) return FALSE;
    if (drag.leave_source != 0) {
        g_source_remove(drag.leave_source);
        drag.leave_source = 0;
    }
    drag.dropping = true;
    drag.x = x;
    drag.y = y;
    drag.time = time;
    // While the first answer is on its way, it serves for the drop too.
    if (drag.active) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void GtkWebViewImpl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                           GtkSelectionData* data, guint, guint time,
                                           gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    if (!drag.active && !drag.probing) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::optional<std::vector<std::string>> files = dropped_files(data);
    if (drag.probing) {
        drag.probing = false;
        if (!files) {
            impl->hand_drag_to_webkit(widget, context);
            return;
        }
        drag.active = true;
        impl->events_.on_drag({detail::DragPhase::Enter, *files, drag.x, drag.y});
    }
    if (drag.dropping) {
        const double x = drag.x;
        const double y = drag.y;
        impl->reset_drag();
        gtk_drag_finish(context, files.has_value(), FALSE, time);
        if (files) impl->events_.on_drag({detail::DragPhase::Drop, std::move(*files), x, y});
    }
}

// The drag turned out not to carry files: WebKit gets it from where it is
// now, as though it had just entered, and its drop if it already happened.
void GtkWebViewImpl::hand_drag_to_webkit(GtkWidget* widget, GdkDragContext* context) {
    const Drag drag = drag_;
    reset_drag();
    drag_.foreign = true;
    gboolean handled = FALSE;
    const auto x = static_cast<gint>(drag.x);
    const auto y = static_cast<gint>(drag.y);
    g_signal_emit_by_name(widget, "drag-motion", context, x, y, drag.time, &handled);
    if (drag.dropping) {
        g_signal_emit_by_name(widget, "drag-drop", context, x, y, drag.time, &handled);
        if (!handled) gtk_drag_finish(context, FALSE, FALSE, drag.time);
        // The drag is over; the next one is judged afresh.
        reset_drag();
    }
}

void GtkWebViewImpl::reset_drag() {
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
    drag_ = Drag{};
}

}  // namespace orrery::gtk
