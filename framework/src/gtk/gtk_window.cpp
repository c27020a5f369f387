/*
 * Builds a GTK window around a WebKit web view and turns the toolkit's signals into calls on the
 * framework's event interfaces. GtkWindowImpl::create checks the configuration, sets up the
 * window, wraps the view in a GtkWebViewImpl and only then starts the first load, so that no early
 * signal is missed. The static handlers receive their object as a raw pointer, so connections and
 * idle sources must be gone before that object is. File choosers and file drags run over several
 * callbacks and keep their state between them.
 */
#include "gtk/gtk_window.hpp"

#include <cmath>

#include "gtk/gtk_backend.hpp"

namespace orrery::gtk {
namespace {

// Tells the framework, before the file chooser opens, whether the file input
// the user activated asks for a directory: WebKit's chooser request does not
// say. It runs in a script world of its own, out of the pages' reach.
constexpr const char* internal_world = "orrery-internal";
// The same name is spelled out in the script below and in the detail of the
// "script-message-received" signal. All three must change together, or the message never arrives.
constexpr const char* file_input_handler = "orreryFileInput";
// The final `true` makes this a capturing listener, so it runs before the handlers on the input
// itself and a stopPropagation() there cannot silence it.
constexpr const char* file_input_script = R"JS(
document.addEventListener('click', function (event) {
  var target = event.target;
  if (target instanceof HTMLInputElement && target.type === 'file') {
    window.webkit.messageHandlers.orreryFileInput.postMessage(
        target.hasAttribute('webkitdirectory'));
  }
}, true);
)JS";

// Atoms are interned, so two of the same name are the same pointer and can be compared with ==.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Looks only at the types the drag source advertises; no data has been transferred at this point.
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

// A response without HTTP headers is not an attachment. `disposition` is allocated only when the
// header parses, so it is freed only on that path.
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
    // Takes back the ownership that on_run_file_chooser released. The request, the dialog
    // reference and the connection are dropped on either way out of this function.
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
    // WebKit expects a null-terminated array. Its entries point into `files`, so the list may be
    // freed only after the call that reads them.
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(run->request.get(), paths.data());
    g_slist_free_full(files, g_free);
}

// Scales 0..255 to the 0..1 that GDK uses, so 51 becomes 0.2. The divisor is a double because
// integer division would turn everything below 255 into 0.
GdkRGBA to_rgba(const Color& color) {
    return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

// Runs before any widget exists, so a bad size costs no clean-up. NaN and infinity are refused. A
// limit of 0 is allowed while an inner size of 0.5 is not, and the inner size is not compared with
// the limits.
std::expected<void, Error> check_sizes(const WindowConfig& c) {
    const auto positive = [](double v) { return std::isfinite(v) && v >= 1; };
    if (!positive(c.width) || !positive(c.height)) {
        return std::unexpected(Error{"the inner size must be at least 1 by 1 pixel"});
    }
    for (const auto& limit : {c.min_width, c.min_height, c.max_width, c.max_height}) {
        if (limit && !(std::isfinite(*limit) && *limit >= 0)) {
            return std::unexpected(Error{"a size limit must be a finite, non-negative number"});
        }
    }
    if ((c.min_width && c.max_width && *c.min_width > *c.max_width) ||
        (c.min_height && c.max_height && *c.min_height > *c.max_height)) {
        return std::unexpected(Error{"the minimum size exceeds the maximum size"});
    }
    return {};
}

// Rounds to the nearest integer, halves away from zero: 800.5 gives 801. Window positions pass
// through here too, so the argument may be negative.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

}  // namespace

// --- The web view -------------------------------------------------------------

GtkWebViewImpl::GtkWebViewImpl(WebKitWebView* view, detail::WebViewEvents& events,
                               const WindowConfig& config)
    : view_(ref_sink(view)), events_(events) {
    // These connections are in place before create() asks for the first load, so its policy
    // decisions and load events are seen as well.
    connect(view, "load-changed", G_CALLBACK(on_load_changed));
    connect(view, "decide-policy", G_CALLBACK(on_decide_policy));
    connect(view, "create", G_CALLBACK(on_create));
    connect(view, "print", G_CALLBACK(on_print));
    connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser));

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // The handler and the script must name the same world: a message handler is visible only to
    // scripts of the world it was registered in.
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, file_input_handler, internal_world);
    connect(content, "script-message-received::orreryFileInput",
            G_CALLBACK(on_file_input_message));
    // Injection at document start puts the listener in place before the page's own scripts run,
    // and injection into all frames covers file inputs inside iframes.
    WebKitUserScript* script = webkit_user_script_new_for_world(
        file_input_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, internal_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    // When this is off none of the drag handlers is connected, and WebKit treats file drags like
    // any other drag.
    if (config.drag_drop_enabled) {
        connect(view, "drag-motion", G_CALLBACK(on_drag_motion));
        connect(view, "drag-leave", G_CALLBACK(on_drag_leave));
        connect(view, "drag-drop", G_CALLBACK(on_drag_drop));
        connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received));
    }
}

GtkWebViewImpl::~GtkWebViewImpl() {
    // The idle source holds a raw pointer to this object. Left in place, it would call
    // on_drag_leave_idle on freed memory.
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
    connections_.clear();
}

// Passes `this` as the user data that the static handlers cast back, and keeps the connection so
// the destructor can end it.
void GtkWebViewImpl::connect(gpointer instance, const char* signal, GCallback callback) {
    connections_.emplace_back(instance, signal, callback, this);
}

// Runs in the page's own script world, unlike the file input script. No callback is given, so the
// script's result and any exception are not reported to the caller.
void GtkWebViewImpl::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWebViewImpl::reload() { webkit_web_view_reload(view_.get()); }

// PageLoadEvent::Started is sent at commit, not when the request goes out, so a navigation that
// never commits produces no Started event.
void GtkWebViewImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // The URI property may still name the previous page until the load is
    // committed; at COMMITTED and FINISHED it is the page's own.
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<GtkWebViewImpl*>(self)->events_.on_load_changed(
        event == WEBKIT_LOAD_COMMITTED ? PageLoadEvent::Started : PageLoadEvent::Finished,
        uri ? uri : "");
}

gboolean GtkWebViewImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    // Returning TRUE tells WebKit the decision has been dealt with, so each case that does so must
    // first call use or ignore. FALSE leaves the decision to WebKit's default.
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
        default:
            return FALSE;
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
    // This reason means that the program itself ended the process through WebKit's API, so it is
    // not reported as a crash.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    static_cast<GtkWebViewImpl*>(self)->events_.on_web_process_terminated();
}

void GtkWebViewImpl::on_file_input_message(WebKitUserContentManager*,
                                           WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Remembered until on_run_file_chooser reads it. Anything but a boolean counts as false, which
    // leads to an ordinary file chooser.
    static_cast<GtkWebViewImpl*>(self)->file_input_wants_directory_ =
        jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
}

gboolean GtkWebViewImpl::on_run_file_chooser(WebKitWebView* view,
                                             WebKitFileChooserRequest* request, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    // Reading the flag also clears it. Otherwise one directory input would make a later chooser,
    // opened with no message before it, ask for a folder too.
    const bool directory = std::exchange(impl->file_input_wants_directory_, false);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a view outside any window gtk_widget_get_toplevel returns the topmost ancestor, which
    // need not be a window, hence the test before the cast.
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;

    auto run = std::make_unique<FileChooserRun>();
    // The answer comes long after this handler has returned, so the request needs a reference of
    // its own.
    run->request = GObjectPtr<WebKitFileChooserRequest>(
        WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)));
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
    run.release();  // freed by on_file_chooser_response
    // TRUE stops WebKit from opening its default chooser. The request stays open until the
    // response handler selects files or cancels it.
    return TRUE;
}

// Files dragged onto the web view are the framework's: WebKit never sees
// them, so pages get no DOM drag-and-drop events for them. Other drags (text,
// links from within the page) stay WebKit's.
gboolean GtkWebViewImpl::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                        guint time, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    // The offered types are checked only on the first motion. Once a drag is active, later motions
    // belong to it without another look.
    if (!drag.active && !offers_files(context)) return FALSE;
    // A motion after a leave means the drag is still over the view, so the pending Leave is called
    // off and the drag goes on without a second Enter.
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
        // Over is held back until the paths have arrived and Enter has been sent, so a listener
        // never gets an Over before its Enter.
        impl->events_.on_drag({detail::DragPhase::Over, {}, drag.x, drag.y});
    }
    // The drag source needs an answer to each motion, including the first one, where the data is
    // still on its way.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkWebViewImpl::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    if (!impl->drag_.active) return;
    // Ends the emission here, so WebKit's own handler does not see the end of a drag it was never
    // told about.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK announces a leave right before every drop; wait until the loop is
    // idle to know whether a drop followed.
    if (impl->drag_.leave_source == 0) {
        impl->drag_.leave_source = g_idle_add(on_drag_leave_idle, impl);
    }
}

gboolean GtkWebViewImpl::on_drag_leave_idle(gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    // Cleared first because GLib removes this source when the function returns G_SOURCE_REMOVE;
    // reset_drag() would otherwise remove it a second time.
    impl->drag_.leave_source = 0;
    // While a drop waits for its data the state must survive, since on_drag_data_received still
    // needs the position and the `dropping` flag.
    if (impl->drag_.active && !impl->drag_.dropping) {
        // Copied before the reset wipes it. A drag that left before its paths arrived never sent
        // Enter, so it sends no Leave either.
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
    // This drop explains the leave that GTK announced just before it, so that leave must not be
    // reported.
    if (drag.leave_source != 0) {
        g_source_remove(drag.leave_source);
        drag.leave_source = 0;
    }
    // Marks the data requested below as belonging to the drop. The same "drag-data-received"
    // handler also serves the request made on entering.
    drag.dropping = true;
    drag.x = x;
    drag.y = y;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void GtkWebViewImpl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint,
                                           gint, GtkSelectionData* data, guint, guint time,
                                           gpointer self) {
    auto* impl = static_cast<GtkWebViewImpl*>(self);
    Drag& drag = impl->drag_;
    // Data that was not requested for a file drag goes on to WebKit's handler.
    if (!drag.active) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths = dropped_paths(data);
    if (drag.dropping) {
        // `drag` refers to the member that reset_drag() overwrites, so the position is copied out
        // first.
        const double x = drag.x;
        const double y = drag.y;
        impl->reset_drag();
        // Reports success, with FALSE for deletion: the source must keep its files, as the drop
        // only hands over their paths.
        gtk_drag_finish(context, TRUE, FALSE, time);
        // Sent last, when the drag state is already back to idle and GTK has its answer, so a
        // listener finds nothing half done.
        impl->events_.on_drag({detail::DragPhase::Drop, std::move(paths), x, y});
    } else if (!drag.entered) {
        drag.entered = true;
        impl->events_.on_drag({detail::DragPhase::Enter, std::move(paths), drag.x, drag.y});
    }
}

void GtkWebViewImpl::reset_drag() {
    // The assignment below would lose the source id, and the idle callback could then no longer be
    // cancelled. An id of 0 means that none is pending.
    if (drag_.leave_source != 0) g_source_remove(drag_.leave_source);
    drag_ = Drag{};
}

// --- The window ------------------------------------------------------------------

GtkWindowImpl::GtkWindowImpl(GtkWindow* window, detail::WindowEvents& events)
    : window_(ref_sink(window)), events_(events) {}

std::expected<std::unique_ptr<detail::BackendWindow>, Error> GtkWindowImpl::create(
    GtkBackend& backend, const detail::WindowRequest& request) {
    const WindowConfig& config = request.config;
    if (auto sizes = check_sizes(config); !sizes) {
        return std::unexpected(sizes.error());
    }

    GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::unique_ptr<GtkWindowImpl> impl(new GtkWindowImpl(gtk_window, request.window_events));
    impl->maximizable_ = config.maximizable;
    impl->minimizable_ = config.minimizable;

    // The configured title stays: nothing follows the page's document title.
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, pixels(config.width), pixels(config.height));
    GdkGeometry geometry{};
    int hints = 0;
    // GTK takes width and height limits in pairs, so a missing one gets a neutral value. A minimum
    // width of 400 alone becomes 400 by 0, and a missing maximum becomes G_MAXSHORT.
    if (config.min_width || config.min_height) {
        geometry.min_width = pixels(config.min_width.value_or(0));
        geometry.min_height = pixels(config.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
        geometry.max_width = config.max_width ? pixels(*config.max_width) : G_MAXSHORT;
        geometry.max_height = config.max_height ? pixels(*config.max_height) : G_MAXSHORT;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) {
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
    // Centering wins over a position, and a position counts only when both coordinates are given;
    // with x alone the window manager places the window.
    if (config.center) {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    } else if (config.x && config.y) {
        gtk_window_move(gtk_window, pixels(*config.x), pixels(*config.y));
    }
    gtk_window_set_resizable(gtk_window, config.resizable);
    gtk_window_set_deletable(gtk_window, config.closable);
    gtk_window_set_decorated(gtk_window, config.decorations);
    gtk_window_set_keep_above(gtk_window, config.always_on_top);
    gtk_window_set_keep_below(gtk_window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, config.focusable);
    gtk_window_set_focus_on_map(gtk_window, config.focus);
    // Sticking, maximizing and going fullscreen before the window is shown are remembered by GTK
    // and applied when it appears.
    if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
    if (config.maximized) gtk_window_maximize(gtk_window);
    if (config.fullscreen) gtk_window_fullscreen(gtk_window);
    if (request.icon != nullptr) {
        const Image& icon = *request.icon;
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        // Four bytes per pixel and no padding between rows, so a 64-pixel-wide icon has a row
        // stride of 256 bytes. g_bytes_new copied the pixels, so the caller's image need not
        // outlive this block.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(gtk_window, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    // Windows with the same incognito setting share one context. The proxy below is set on that
    // context's data manager, so it reaches beyond this window.
    WebKitWebContext* web_context = backend.web_context(config.incognito);
    if (config.proxy_url) {
        WebKitNetworkProxySettings* proxy =
            webkit_network_proxy_settings_new(config.proxy_url->href().c_str(), nullptr);
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(web_context),
            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // Without developer extras WebKit offers no inspector and no "Inspect
    // Element" item.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "settings", settings, "user-content-manager",
                                              content, nullptr));
    // The view holds its own references to both objects, so the ones from their constructors are
    // given up here.
    g_object_unref(settings);
    g_object_unref(content);
    if (config.background_color || config.transparent) {
        // Transparency takes precedence over a background colour. The optional is read only when
        // `transparent` is false, and the outer condition then guarantees that it is set.
        const GdkRGBA color = config.transparent ? GdkRGBA{0, 0, 0, 0}
                                                 : to_rgba(*config.background_color);
        webkit_web_view_set_background_color(view, &color);
    }
    impl->webview_ = std::make_unique<GtkWebViewImpl>(view, request.webview_events, config);
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(view));

    // The handlers get the address of the object, which stays the same when the unique_ptr is
    // returned to the caller.
    impl->connections_.emplace_back(gtk_window, "delete-event", G_CALLBACK(on_delete_event),
                                    impl.get());
    impl->connections_.emplace_back(gtk_window, "destroy", G_CALLBACK(on_destroy), impl.get());
    // Must be connected before the window is shown, because showing it realizes it and the signal
    // would already have passed.
    impl->connections_.emplace_back(gtk_window, "realize", G_CALLBACK(on_realize), impl.get());

    // The page starts loading even if the window is configured to stay hidden.
    webkit_web_view_load_uri(view, request.start_url.c_str());
    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(gtk_window));
        if (config.focus) gtk_window_present(gtk_window);
    }
    return impl;
}

GtkWindowImpl::~GtkWindowImpl() {
    // Disconnecting first keeps the destroy call below from reaching on_destroy, which would
    // report the end of a window that its owner is already deleting. The web view wrapper goes
    // next, while its widget still exists.
    connections_.clear();
    webview_.reset();
    if (!destroyed_) {
        destroyed_ = true;
        gtk_widget_destroy(GTK_WIDGET(window_.get()));
    }
}

// Takes the same path as the title bar's close button: "delete-event" is emitted, so
// on_close_requested() can still refuse.
void GtkWindowImpl::close() { gtk_window_close(window_.get()); }

gboolean GtkWindowImpl::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    // TRUE keeps the window open.
    return static_cast<GtkWindowImpl*>(self)->events_.on_close_requested() ? FALSE : TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<GtkWindowImpl*>(self);
    // Set before the event because the destructor runs during that call and must not destroy the
    // widget again.
    impl->destroyed_ = true;
    // The runtime drops its record, which deletes `impl`: nothing of it may
    // be touched after this call.
    impl->events_.on_destroyed();
}

void GtkWindowImpl::on_realize(GtkWidget* widget, gpointer self) {
    auto* impl = static_cast<GtkWindowImpl*>(self);
    if (impl->maximizable_ && impl->minimizable_) return;
    // Ask the window manager to leave out the functions the window lacks.
    int functions = GDK_FUNC_ALL;
    // Together with GDK_FUNC_ALL the other bits are taken away rather than added, so ALL |
    // MAXIMIZE means everything except maximizing.
    if (!impl->maximizable_) functions |= GDK_FUNC_MAXIMIZE;
    if (!impl->minimizable_) functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

}  // namespace orrery::gtk
