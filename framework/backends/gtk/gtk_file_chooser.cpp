#include "gtk/gtk_file_chooser.hpp"

#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_webkit_ptr.hpp"

#include <algorithm>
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
GObjectPtr<GtkFileFilter> accept_filter(const std::string& accept) {
    const detail::FileAccept parsed = detail::parse_file_accept(accept);
    if (parsed.empty()) return nullptr;
    auto filter = ref_sink(gtk_file_filter_new());
    gtk_file_filter_set_name(filter.get(), accept.c_str());
    for (const std::string& type : parsed.mime_types) {
        gtk_file_filter_add_mime_type(filter.get(), type.c_str());
    }
    for (const std::string& extension : parsed.extensions) {
        gtk_file_filter_add_pattern(filter.get(), detail::extension_glob(extension).c_str());
    }
    return filter;
}

}  // namespace

// One open file chooser: it keeps WebKit's request until the user answers.
struct FileChooser::Run {
    GObjectPtr<WebKitFileChooserRequest> request;
    GObjectPtr<GtkFileChooserNative> dialog;
    SignalConnection response;
};

FileChooser::FileChooser(WebKitWebView* view) {
    connections_.emplace_back(view, "run-file-chooser", G_CALLBACK(guard<on_run_file_chooser>),
                              this);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, file_input_handler, internal_world);
    connections_.emplace_back(content, "script-message-received::orreryFileInput",
                              G_CALLBACK(guard<on_file_input_message>), this);
    const UserScriptPtr script(webkit_user_script_new_for_world(
        file_input_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, internal_world, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
    const UserScriptPtr picker(
        webkit_user_script_new(show_picker_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, picker.get());
}

FileChooser::~FileChooser() {
    // A chooser still open when the web view goes away is closed, and its
    // request is answered as cancelled.
    for (const std::unique_ptr<Run>& run : runs_) {
        run->response.disconnect();
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(run->dialog.get()));
        webkit_file_chooser_request_cancel(run->request.get());
    }
}

void FileChooser::on_file_input_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                        gpointer self) {
    auto* chooser = static_cast<FileChooser*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    chooser->file_input_ = FileInput{};
    if (!jsc_value_is_object(value)) return;
    auto directory = adopt(jsc_value_object_get_property(value, "directory"));
    auto accept = adopt(jsc_value_object_get_property(value, "accept"));
    chooser->file_input_.directory =
        jsc_value_is_boolean(directory.get()) && jsc_value_to_boolean(directory.get());
    if (jsc_value_is_string(accept.get())) {
        GCharPtr text(jsc_value_to_string(accept.get()));
        chooser->file_input_.accept = text.get();
    }
}

gboolean FileChooser::on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request,
                                          gpointer self) {
    auto* chooser = static_cast<FileChooser*>(self);
    const FileInput input = std::exchange(chooser->file_input_, FileInput{});
    const bool directory = input.directory;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;

    auto run = std::make_unique<Run>();
    run->request = adopt(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)));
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
    if (const auto filter = directory ? nullptr : accept_filter(accept)) {
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter.get());
        gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter.get());
    }
    run->response = SignalConnection(dialog, "response", G_CALLBACK(guard<on_response>), chooser);
    chooser->runs_.push_back(std::move(run));
    gtk_native_dialog_show(dialog);
    return TRUE;
}

void FileChooser::on_response(GtkNativeDialog* dialog, gint response, gpointer self) {
    auto* chooser = static_cast<FileChooser*>(self);
    const auto found = std::ranges::find_if(chooser->runs_, [dialog](const auto& run) {
        return GTK_NATIVE_DIALOG(run->dialog.get()) == dialog;
    });
    if (found == chooser->runs_.end()) return;
    const std::unique_ptr<Run> run = std::move(*found);
    chooser->runs_.erase(found);
    if (response != GTK_RESPONSE_ACCEPT) {
        webkit_file_chooser_request_cancel(run->request.get());
        return;
    }
    const GStringListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    std::vector<const char*> paths;
    for (GSList* file = files.get(); file; file = file->next) {
        paths.push_back(static_cast<const char*>(file->data));
    }
    paths.push_back(nullptr);
    webkit_file_chooser_request_select_files(run->request.get(), paths.data());
}

}  // namespace orrery::gtk
