#include "gtk/gtk_backend.hpp"

#include <gtk/gtk.h>

#include <cstdlib>

#include "gtk/gtk_window.hpp"
#include "runtime/state.hpp"

namespace orrery {

std::expected<App, Error> Builder::build(Context context) && {
    return detail::BuilderAccess::build(std::move(*this), std::move(context),
                                        detail::create_platform_backend());
}

namespace detail {

std::unique_ptr<Backend> create_platform_backend() {
    return std::make_unique<gtk::GtkBackend>();
}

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

std::expected<void, Error> GtkBackend::init(const Context& context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(Error{std::string("cannot open display") +
                                     (display && *display ? std::string(" ") + display : "")});
    }
    const std::string& identifier = context.config.identifier;
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
        identifier == "..") {
        return std::unexpected(Error{"invalid application identifier \"" + identifier + "\""});
    }
    data_directory_ = folder_for(g_get_user_data_dir(), identifier);
    cache_directory_ = folder_for(g_get_user_cache_dir(), identifier);
    return {};
}

WebKitWebContext* GtkBackend::web_context(bool incognito) {
    if (incognito) {
        if (!ephemeral_context_) {
            ephemeral_context_ = adopt(webkit_web_context_new_ephemeral());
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

// The menu bar is not drawn on GTK: installing it and designating its
// windows and help menus succeed and change nothing on screen.
std::expected<void, Error> GtkBackend::set_main_menu(const Menu&) { return {}; }
std::expected<void, Error> GtkBackend::set_windows_menu(const MenuItem&) { return {}; }
std::expected<void, Error> GtkBackend::set_help_menu(const MenuItem&) { return {}; }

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

int GtkBackend::run(std::function<void()> on_start) {
    // The start task runs ahead of every other event of the loop.
    g_idle_add_full(G_PRIORITY_HIGH, run_task_once, new Task(std::move(on_start)), delete_task);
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
    download_started_.disconnect();
    ephemeral_download_started_.disconnect();
    context_.reset();
    ephemeral_context_.reset();
}

}  // namespace gtk
}  // namespace orrery
