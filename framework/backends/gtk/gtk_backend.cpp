#include "gtk/gtk_backend.hpp"
#include "gtk/seatless_keymap.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gtk/gtk_bridge.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk/gtk_sandbox.hpp"
#include "gtk/gtk_single_instance.hpp"
#include "gtk/gtk_window.hpp"
#include "orrery/url.hpp"
#include "runtime/bundle_marker.hpp"

namespace orrery {
namespace detail {

std::unique_ptr<Backend> create_platform_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace detail

namespace gtk {
namespace {

using Task = std::function<void()>;

gboolean run_task_once(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Downloads are never saved: the web view has no download handler, so any
// download WebKit starts (a link with a download attribute, "Download Linked
// File" in the context menu) is cancelled before a destination is chosen.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// Serves the application's own content, orrery://localhost/<path>, from the
// asset table. A path the table does not hold, or another host, fails the
// load like a missing file.
void serve_content(WebKitURISchemeRequest* request, gpointer data) {
    const auto* assets = static_cast<const AssetTable*>(data);
    const Asset* asset = nullptr;
    if (auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
        url && url->hostname() == local_content_host) {
        GCharPtr path(g_uri_unescape_string(std::string(url->pathname()).c_str(), nullptr));
        std::string_view key = path ? std::string_view(path.get()) : std::string_view();
        while (!key.empty() && key.front() == '/') key.remove_prefix(1);
        if (key.empty()) key = "index.html";
        if (auto found = assets->assets.find(key); found != assets->assets.end()) {
            asset = &found->second;
        }
    }
    if (asset == nullptr) {
        GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR,
                                            WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto stream = adopt(g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    webkit_uri_scheme_request_finish(
        request, stream.get(), static_cast<gint64>(asset->bytes.size()), asset->mime_type.c_str());
}

std::string folder_for(const char* base, std::string_view identifier) {
    GCharPtr path(g_build_filename(base, std::string(identifier).c_str(), nullptr));
    return path.get();
}

}  // namespace

GtkBackend::~GtkBackend() { shutdown(); }

std::expected<void, Error> GtkBackend::init(const Context& context, std::string_view launch_key) {
    // Runs while the toolkit starts; its answer is needed only by the first
    // web context.
    sandbox_.start();
    quiet_seatless_keymap_lookups();
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(Error{std::string("cannot open display") +
                                     (display && *display ? std::string(" ") + display : "")});
    }
    // --- One instance ---
    // A second start asks the running instance to present its windows and
    // then ends with 0 without opening any (see run()).
    if (!instance_.acquire(context.config.identifier)) {
        forwarded_ = true;
        return {};
    }
    // --- End of one instance ---
    auto extension = find_web_extension_directory();
    if (!extension) return std::unexpected(extension.error());
    extension_directory_ = std::move(extension->directory);
    // An installed program's library folder may say how it was installed.
    if (!extension->install_directory.empty()) {
        bundle_type_ = detail::read_bundle_marker(extension->install_directory);
    }
    // The name GTK shows to the user (in the About dialog, and in the titles
    // of the About, Hide and Quit items) is the product's, unless the program
    // has named itself; GLib's fallback is the executable's file name.
    const char* named = g_get_application_name();
    const char* program = g_get_prgname();
    if (named == nullptr || (program != nullptr && std::string_view(named) == program)) {
        g_set_application_name(context.package_info.name.c_str());
    }
    launch_key_ = launch_key;
    const std::string& identifier = context.config.identifier;
    assets_ = &context.assets;
    data_directory_ = folder_for(g_get_user_data_dir(), identifier);
    cache_directory_ = folder_for(g_get_user_cache_dir(), identifier);
    return {};
}

std::expected<void, Error> GtkBackend::check_window_config(const WindowConfig& c) const {
    // Options that have a meaning on Linux but that this backend does not
    // carry out. Options of other platforms only are ignored.
    const auto refuse = [](const char* option) {
        return std::unexpected(
            Error{std::string("the option \"") + option + "\" is not supported on this platform"});
    };
    if (c.theme) return refuse("theme");
    if (!c.shadow) return refuse("shadow");
    if (c.content_protected) return refuse("contentProtected");
    if (c.parent) return refuse("parent");
    if (c.prevent_overflow) return refuse("preventOverflow");
    if (c.window_effects) return refuse("windowEffects");
    if (c.background_throttling) return refuse("backgroundThrottling");
    if (c.zoom_hotkeys_enabled) return refuse("zoomHotkeysEnabled");
    if (c.data_directory) return refuse("dataDirectory");
    if (c.window_classname) return refuse("windowClassname");
    return {};
}

// The content scheme is the application's own: a secure context, and one
// whose pages may make cross-origin requests.
void GtkBackend::prepare(WebKitWebContext* context) {
    // --- Web content sandbox ---
    // Web processes run in bubblewrap where it can start: they see the
    // system's libraries and the framework's web-process extension, and not
    // the user's files. Where it cannot, they run without it, as before.
    if (sandbox_.usable()) {
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        webkit_web_context_add_path_to_sandbox(context, extension_directory_.c_str(), TRUE);
    } else if (!sandbox_reported_) {
        sandbox_reported_ = true;
        std::fprintf(stderr,
                     "web content runs without its sandbox: bubblewrap (/usr/bin/bwrap) is "
                     "missing or cannot create user namespaces here\n");
    }
    // --- End of web content sandbox ---
    // A certificate that does not verify fails the load; no exception is
    // ever added (WebKit's default, stated so that it stays).
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_context_get_website_data_manager(context), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    prepare_bridge(context, extension_directory_, launch_key_);
    webkit_web_context_register_uri_scheme(context, std::string(local_content_scheme).c_str(),
                                           serve_content, const_cast<AssetTable*>(assets_),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(
        security, std::string(local_content_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        security, std::string(local_content_scheme).c_str());
}

WebKitWebContext* GtkBackend::web_context(bool incognito) {
    if (incognito) {
        if (!ephemeral_context_) {
            ephemeral_context_ = adopt(webkit_web_context_new_ephemeral());
            prepare(ephemeral_context_.get());
            ephemeral_download_started_ =
                SignalConnection(ephemeral_context_.get(), "download-started",
                                 G_CALLBACK(on_download_started), nullptr);
        }
        return ephemeral_context_.get();
    }
    if (!context_) {
        // Web data lives in a store of the application's own, named by its
        // identifier, under the user's data and cache folders.
        auto manager = adopt(webkit_website_data_manager_new(
            "base-data-directory", data_directory_.c_str(), "base-cache-directory",
            cache_directory_.c_str(), nullptr));
        context_ = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
        prepare(context_.get());
        GCharPtr cookies(g_build_filename(data_directory_.c_str(), "cookies.sqlite", nullptr));
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.get(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        download_started_ = SignalConnection(context_.get(), "download-started",
                                             G_CALLBACK(on_download_started), nullptr);
    }
    return context_.get();
}

std::optional<std::string> GtkBackend::application_name() {
    // GLib's human-readable application name; null when the program set
    // neither it nor a program name.
    const char* name = g_get_application_name();
    if (name == nullptr) return std::nullopt;
    return std::string(name);
}

// The application menu is drawn as a menu bar at the top of every window
// that has no menu of its own. Linux has no windows or help menu of the
// system's: designating them succeeds and changes nothing.
std::expected<void, Error> GtkBackend::set_main_menu(const Menu& menu) {
    app_menu_ = menu_entries(menu);
    for (GtkWindowImpl* window : windows_) window->show_app_menu(&*app_menu_);
    return {};
}
std::expected<void, Error> GtkBackend::set_windows_menu(const MenuItem&) { return {}; }
std::expected<void, Error> GtkBackend::set_help_menu(const MenuItem&) { return {}; }

void GtkBackend::set_menu_events(detail::MenuEvents& events) { menu_events_ = &events; }

std::expected<void, Error> GtkBackend::popup_menu(detail::BackendWindow& window, const Menu& menu,
                                                  std::optional<detail::MenuPosition> position) {
    return static_cast<GtkWindowImpl&>(window).popup(menu_entries(menu), position);
}

std::expected<void, Error> GtkBackend::set_window_menu(detail::BackendWindow& window,
                                                       const Menu* menu) {
    auto& impl = static_cast<GtkWindowImpl&>(window);
    if (menu == nullptr) {
        impl.set_own_menu(std::nullopt);
    } else {
        impl.set_own_menu(menu_entries(*menu));
    }
    return {};
}

void GtkBackend::for_each_window(const std::function<void(GtkWindowImpl&)>& action) {
    // An action may close a window: walk a copy.
    const std::vector<GtkWindowImpl*> windows = windows_;
    for (GtkWindowImpl* window : windows) {
        if (std::ranges::find(windows_, window) != windows_.end()) action(*window);
    }
}

namespace {

void close_about(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

}  // namespace

// GTK's standard About dialog, with the fields of the About information that
// GTK shows; fields that are absent stay empty.
void GtkBackend::show_about(GtkWindowImpl& window, const std::optional<AboutInfo>& info) {
    if (about_dialog_ != nullptr) {
        gtk_window_present(GTK_WINDOW(about_dialog_));
        return;
    }
    GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    const AboutInfo about = info.value_or(AboutInfo{});
    if (about.name) gtk_about_dialog_set_program_name(dialog, about.name->c_str());
    if (about.version) {
        gtk_about_dialog_set_version(dialog, about.version->c_str());
    } else if (about.short_version) {
        gtk_about_dialog_set_version(dialog, about.short_version->c_str());
    }
    if (about.comments) gtk_about_dialog_set_comments(dialog, about.comments->c_str());
    if (about.copyright) gtk_about_dialog_set_copyright(dialog, about.copyright->c_str());
    if (about.license) gtk_about_dialog_set_license(dialog, about.license->c_str());
    if (about.website) gtk_about_dialog_set_website(dialog, about.website->c_str());
    if (about.website_label) {
        gtk_about_dialog_set_website_label(dialog, about.website_label->c_str());
    }
    if (about.authors && !about.authors->empty()) {
        std::vector<const char*> authors;
        for (const std::string& author : *about.authors) authors.push_back(author.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(dialog, authors.data());
    }
    if (about.credits) {
        const char* credits[] = {about.credits->c_str(), nullptr};
        gtk_about_dialog_add_credit_section(dialog, "Credits", credits);
    }
    if (about.icon && !about.icon->rgba.empty()) {
        const Image& icon = *about.icon;
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_about_dialog_set_logo(dialog, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    gtk_window_set_transient_for(GTK_WINDOW(dialog), window.gtk_window());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The dialog's own handler, gone with the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(close_about), nullptr);
    about_dialog_ = GTK_WIDGET(dialog);
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&about_dialog_));
    gtk_widget_show(about_dialog_);
}

std::expected<std::unique_ptr<detail::BackendWindow>, Error> GtkBackend::create_window(
    const detail::WindowRequest& request) {
    return GtkWindowImpl::create(*this, request);
}

void GtkBackend::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(task)), delete_task);
}

void GtkBackend::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_task_once,
                       new Task(std::move(task)), delete_task);
}

// --- Termination signals (log-out, kill, Ctrl+C) ------------------------------
// GLib's Unix signal source does the async-signal-safe part (a wake-up of the
// loop); the loop then ends as if the last window had closed, so the exit
// notification and the clean-up run and the status is 0.
gboolean GtkBackend::on_termination_signal(gpointer self) {
    static_cast<GtkBackend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
}

int GtkBackend::run(std::function<void()> on_start) {
    if (forwarded_) return 0;
    std::vector<guint> signal_sources;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources.push_back(g_unix_signal_add(number, on_termination_signal, this));
    }
    // The start task runs ahead of every other event of the loop.
    g_idle_add_full(G_PRIORITY_HIGH, run_task_once, new Task(std::move(on_start)), delete_task);
    running_ = true;
    if (!quit_requested_) {
        gtk_main();
    }
    running_ = false;
    for (const guint source : signal_sources) g_source_remove(source);
    return exit_code_;
}
// --- End of termination signals --------------------------------------------------

void GtkBackend::quit(int code) {
    exit_code_ = code;
    if (quit_requested_) return;
    quit_requested_ = true;
    if (running_) gtk_main_quit();
}

void GtkBackend::shutdown() {
    if (about_dialog_ != nullptr) gtk_widget_destroy(about_dialog_);
    download_started_.disconnect();
    ephemeral_download_started_.disconnect();
    context_.reset();
    ephemeral_context_.reset();
}

}  // namespace gtk
}  // namespace orrery
