#include "gtk/gtk_backend.hpp"
#include "gtk/seatless_keymap.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gtk/gtk_bridge.hpp"
#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_content_scheme.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk/gtk_image.hpp"
#include "gtk/gtk_painting.hpp"
#include "gtk/gtk_sandbox.hpp"
#include "gtk/gtk_signals.hpp"
#include "gtk/gtk_single_instance.hpp"
#include "gtk/gtk_window.hpp"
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

std::string folder_for(const char* base, std::string_view identifier) {
    GCharPtr path(g_build_filename(base, std::string(identifier).c_str(), nullptr));
    return path.get();
}

}  // namespace

GtkBackend::~GtkBackend() { shutdown(); }

std::expected<void, Error> GtkBackend::init(const Context& context, std::string_view launch_key) {
    // First, while this process has one thread: it may set the environment
    // the web processes inherit.
    choose_painting();
    // Settled here from the system's facts, or (where they leave doubt) a
    // trial of bwrap that runs while the toolkit starts; its answer is needed
    // only by the first web context.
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
    warm_up(context.config.app.windows);
    return {};
}

// The web context of the first window the application opens is made now,
// not when the window is, and asked to resolve the window's host: that starts
// the network process, which then starts up and resolves the name while the
// menus, the modules and the window are built. (Through a proxy, the name is
// the proxy's to resolve, and the proxy is set only with the window.)
void GtkBackend::warm_up(const std::vector<WindowConfig>& windows) {
    const auto first = std::ranges::find_if(windows, &WindowConfig::create);
    if (first == windows.end()) return;
    WebKitWebContext* context = web_context(first->incognito);
    const Url* url = first->url.external_url();
    if (url == nullptr || first->proxy_url) return;
    if (url->scheme() != "https" && url->scheme() != "http") return;
    webkit_web_context_prefetch_dns(context, std::string(url->hostname()).c_str());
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

// Readies a new web context: the sandbox, certificate checks, the bridge and
// the content scheme.
void GtkBackend::prepare(WebKitWebContext* context) {
    sandbox_web_processes(context, sandbox_, extension_directory_, sandbox_reported_);
    // A certificate that does not verify fails the load; no exception is
    // ever added (WebKit's default, stated so that it stays).
    webkit_website_data_manager_set_tls_errors_policy(
        webkit_web_context_get_website_data_manager(context), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    prepare_bridge(context, extension_directory_, launch_key_);
    register_content_scheme(context, *assets_);
}

WebKitWebContext* GtkBackend::web_context(bool incognito) {
    if (incognito) {
        if (!ephemeral_context_) {
            ephemeral_context_ = adopt(webkit_web_context_new_ephemeral());
            prepare(ephemeral_context_.get());
            ephemeral_download_started_ =
                SignalConnection(ephemeral_context_.get(), "download-started",
                                 G_CALLBACK(guard<on_download_started>), nullptr);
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
                                             G_CALLBACK(guard<on_download_started>), nullptr);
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

std::expected<std::unique_ptr<detail::BackendWindow>, Error> GtkBackend::create_window(
    const detail::WindowRequest& request) {
    return GtkWindowImpl::create(*this, request);
}

void GtkBackend::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, guard<run_task_once>, new Task(std::move(task)),
                    guard<delete_task>);
}

void GtkBackend::post_delayed(std::chrono::milliseconds delay, std::function<void()> task) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), guard<run_task_once>,
                       new Task(std::move(task)), guard<delete_task>);
}

int GtkBackend::run(std::function<void()> on_start) {
    if (forwarded_) return 0;
    const TerminationSignals signals(guard<on_termination_signal>, this);
    // The start task runs ahead of every other event of the loop.
    g_idle_add_full(G_PRIORITY_HIGH, guard<run_task_once>, new Task(std::move(on_start)),
                    guard<delete_task>);
    running_ = true;
    if (!quit_requested_) {
        gtk_main();
    }
    running_ = false;
    return exit_code_;
}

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
