#include "gtk/gtk_window.hpp"

#include <algorithm>
#include <cmath>

#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_callback.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk/gtk_image.hpp"
#include "gtk/gtk_webkit_ptr.hpp"

namespace orrery::gtk {
namespace {

GdkRGBA to_rgba(const Color& color) {
    return GdkRGBA{color.r / 255.0, color.g / 255.0, color.b / 255.0, color.a / 255.0};
}

int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

}  // namespace

// --- The window ------------------------------------------------------------------

GtkWindowImpl::GtkWindowImpl(GtkBackend& backend, GtkWindow* window, detail::WindowEvents& events)
    : backend_(backend), window_(ref_sink(window)), events_(events) {
    backend_.add_window(*this);
}

std::unique_ptr<GtkWebViewImpl> GtkWindowImpl::create_webview(
    GtkBackend& backend, const detail::WindowRequest& request) {
    const WindowConfig& config = request.config;
    WebKitWebContext* web_context = backend.web_context(config.incognito);
    if (config.proxy_url) {
        const ProxySettingsPtr proxy(
            webkit_network_proxy_settings_new(config.proxy_url->href().c_str(), nullptr));
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(web_context),
            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy.get());
    }
    const auto owned_settings = adopt(webkit_settings_new());
    WebKitSettings* settings = owned_settings.get();
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    // Without developer extras WebKit offers no inspector and no "Inspect
    // Element" item.
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());
    // No back/forward cache: a document kept there stays alive in its web
    // process, where the bridge would go on delivering events to it while
    // another page is shown, and its calls after a restore would find no
    // bridge. Going back or forward loads the page afresh instead.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    const auto content = adopt(webkit_user_content_manager_new());
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                     settings, "user-content-manager", content.get(), nullptr));
    if (config.background_color || config.transparent) {
        const GdkRGBA color =
            config.transparent ? GdkRGBA{0, 0, 0, 0} : to_rgba(*config.background_color);
        webkit_web_view_set_background_color(view, &color);
    }
    auto webview = std::make_unique<GtkWebViewImpl>(view, request.webview_events, config,
                                                    request.document_scripts);
    webkit_web_view_load_uri(view, request.start_url.c_str());
    return webview;
}

std::expected<std::unique_ptr<detail::BackendWindow>, Error> GtkWindowImpl::create(
    GtkBackend& backend, const detail::WindowRequest& request) {
    const WindowConfig& config = request.config;
    // The web view comes first and starts loading its page at once: its web
    // process then starts up while the window, its icon and its menu bar are
    // built. Nothing of the load reaches the view's handlers (all connected
    // with the view) before the event loop runs again.
    auto webview = create_webview(backend, request);

    GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::unique_ptr<GtkWindowImpl> impl(
        new GtkWindowImpl(backend, gtk_window, request.window_events));
    impl->maximizable_ = config.maximizable;
    impl->minimizable_ = config.minimizable;
    impl->always_on_top_ = config.always_on_top;

    // The configured title stays: nothing follows the page's document title.
    gtk_window_set_title(gtk_window, config.title.c_str());
    gtk_window_set_default_size(gtk_window, pixels(config.width), pixels(config.height));
    GdkGeometry geometry{};
    int hints = 0;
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
    // A Wayland compositor places windows itself; GTK's centring would ask
    // the seat for a pointer there may not be.
    const bool placed_by_compositor = on_wayland();
    if (config.center && !placed_by_compositor) {
        gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    } else if (config.x && config.y && !placed_by_compositor) {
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
    if (config.visible_on_all_workspaces) gtk_window_stick(gtk_window);
    if (config.maximized) gtk_window_maximize(gtk_window);
    if (config.fullscreen) gtk_window_fullscreen(gtk_window);
    if (request.icon != nullptr) {
        gtk_window_set_icon(gtk_window, pixbuf_from_image(*request.icon).get());
    }

    impl->webview_ = std::move(webview);
    // The content: a vertical box whose last child, the web view, takes the
    // space left by whatever sits above it.
    impl->content_ = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(impl->content_, impl->webview_->widget(), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(impl->content_));
    impl->keys_ = std::make_unique<PageFirstKeys>(gtk_window, impl->webview_->view());
    // The menu bar takes its height from the window's configured size.
    impl->show_app_menu(backend.app_menu());

    impl->connections_.emplace_back(gtk_window, "delete-event", G_CALLBACK(guard<on_delete_event>),
                                    impl.get());
    impl->connections_.emplace_back(gtk_window, "destroy", G_CALLBACK(guard<on_destroy>),
                                    impl.get());
    impl->connections_.emplace_back(gtk_window, "realize", G_CALLBACK(guard<on_realize>),
                                    impl.get());

    if (config.visible) {
        gtk_widget_show_all(GTK_WIDGET(gtk_window));
        if (config.focus) gtk_window_present(gtk_window);
    }
    return impl;
}

GtkWindowImpl::~GtkWindowImpl() {
    backend_.remove_window(*this);
    connections_.clear();
    keys_.reset();
    webview_.reset();
    if (!destroyed_) {
        destroyed_ = true;
        gtk_widget_destroy(GTK_WIDGET(window_.get()));
    }
}

void GtkWindowImpl::close() { gtk_window_close(window_.get()); }

// --- Window geometry ---------------------------------------------------------------

detail::WindowStatus GtkWindowImpl::status() {
    GtkWindow* window = window_.get();
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* native = gtk_widget_get_window(widget);
    // GDK keeps the state the window manager last announced.
    const GdkWindowState state =
        native != nullptr ? gdk_window_get_state(native) : GdkWindowState{};
    detail::WindowStatus status;
    status.title = gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "";
    status.scale_factor = gtk_widget_get_scale_factor(widget);
    const bool wayland = on_wayland();
    // On Wayland the compositor says which window is active (GTK's own idea
    // follows the keyboard, which a seat may lack).
    status.focused =
        wayland ? (state & GDK_WINDOW_STATE_FOCUSED) != 0 : gtk_window_is_active(window);
    status.visible = gtk_widget_get_visible(widget);
    status.decorated = gtk_window_get_decorated(window);
    status.resizable = gtk_window_get_resizable(window);
    status.closable = gtk_window_get_deletable(window);
    status.minimizable = minimizable_;
    status.maximizable = maximizable_;
    status.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    status.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (wayland) status.minimized_unknown = wayland_hides_minimized;
    status.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    status.enabled = gtk_widget_is_sensitive(widget);
    // Wayland has no way to keep a window above the others.
    status.always_on_top = !wayland && (always_on_top_ || (state & GDK_WINDOW_STATE_ABOVE) != 0);
    return status;
}

detail::WindowGeometry GtkWindowImpl::geometry() {
    GtkWindow* window = window_.get();
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* native = gtk_widget_get_window(widget);
    const std::int64_t scale = gtk_widget_get_scale_factor(widget);
    detail::WindowGeometry geometry;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    geometry.inner_size = {width * scale, height * scale};
    geometry.outer_size = geometry.inner_size;
    int x = 0;
    int y = 0;
    if (on_wayland()) {
        geometry.position_unknown = wayland_hides_position;
        // The window with the title bar GTK draws itself, without the
        // shadow around both: the area its own children (the title bar and
        // the content) cover.
        struct Cover {
            GdkRectangle area{};
            bool empty = true;
        } cover;
        gtk_container_forall(
            GTK_CONTAINER(window),
            [](GtkWidget* child, gpointer data) {
                if (!gtk_widget_get_visible(child)) return;
                auto* cover = static_cast<Cover*>(data);
                GtkAllocation allocation{};
                gtk_widget_get_allocation(child, &allocation);
                if (cover->empty) {
                    cover->area = allocation;
                    cover->empty = false;
                } else {
                    gdk_rectangle_union(&cover->area, &allocation, &cover->area);
                }
            },
            &cover);
        if (!cover.empty) {
            geometry.outer_size = {cover.area.width * scale, cover.area.height * scale};
        }
        return geometry;
    }
    if (native == nullptr) {
        gtk_window_get_position(window, &x, &y);
        geometry.inner_position = {x * scale, y * scale};
        geometry.outer_position = geometry.inner_position;
        return geometry;
    }
    // Both ask the X server: the positions GDK caches are relative to the
    // window manager's frame, not to the screen.
    gdk_window_get_origin(native, &x, &y);
    geometry.inner_position = {x * scale, y * scale};
    // The frame the window manager put around the window (none without a
    // window manager, or for an undecorated window).
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    geometry.outer_position = {frame.x * scale, frame.y * scale};
    geometry.outer_size = {frame.width * scale, frame.height * scale};
    return geometry;
}

std::optional<detail::MonitorInfo> GtkWindowImpl::current_monitor() {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (native == nullptr) return std::nullopt;
    // Before the compositor has shown the window GDK would guess from a
    // position Wayland never gave it.
    if (on_wayland() && !gdk_window_is_viewable(native)) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (monitor == nullptr) return std::nullopt;
    return monitor_info(monitor);
}

void GtkWindowImpl::set_maximized(bool maximized) {
    if (maximized) {
        gtk_window_maximize(window_.get());
    } else {
        gtk_window_unmaximize(window_.get());
    }
}

void GtkWindowImpl::show_app_menu(const std::vector<MenuEntry>* entries) {
    app_menu_ = entries;
    if (!own_menu_) show_menu_bar(app_menu_);
}

void GtkWindowImpl::set_own_menu(std::optional<std::vector<MenuEntry>> entries) {
    own_menu_ = std::move(entries);
    show_menu_bar(own_menu_ ? &*own_menu_ : app_menu_);
}

void GtkWindowImpl::show_menu_bar(const std::vector<MenuEntry>* entries) {
    if (menu_bar_ != nullptr) {
        gtk_widget_destroy(menu_bar_);
        menu_bar_ = nullptr;
    }
    if (accelerators_) {
        gtk_window_remove_accel_group(window_.get(), accelerators_.get());
        accelerators_.reset();
    }
    keys_->reserve(entries != nullptr ? reserved_shortcuts(*entries) : std::vector<Shortcut>{});
    if (entries == nullptr) return;
    accelerators_ = adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(window_.get(), accelerators_.get());
    menu_bar_ = build_menu_bar(*entries, backend_, *this, accelerators_.get());
    gtk_box_pack_start(content_, menu_bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(menu_bar_);
}

namespace {

// A pop-up menu is released once it has closed, after its chosen item (if
// any) has been activated: GTK activates the item after hiding the menu.
gboolean destroy_popup(gpointer menu) {
    gtk_widget_destroy(GTK_WIDGET(menu));
    return G_SOURCE_REMOVE;
}

void on_popup_deactivate(GtkMenuShell* menu, gpointer) {
    // The idle source holds a reference to the menu until it has run.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, guard<destroy_popup>, g_object_ref(menu),
                    g_object_unref);
}

}  // namespace

std::expected<void, Error> GtkWindowImpl::popup(const std::vector<MenuEntry>& entries,
                                                std::optional<detail::MenuPosition> position) {
    GtkWidget* widget = GTK_WIDGET(window_.get());
    if (!gtk_widget_get_realized(widget)) {
        return std::unexpected(Error{"the window is not shown"});
    }
    GtkWidget* menu = build_popup_menu(entries, backend_, *this);
    gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(guard<on_popup_deactivate>), nullptr);
    gtk_widget_show_all(menu);
    if (position) {
        // From the top-left corner of the content, below the menu bar.
        GtkAllocation content;
        gtk_widget_get_allocation(GTK_WIDGET(webview_->view()), &content);
        // Summed wide and clamped: a far-off position stays a valid int.
        const auto coordinate = [](int origin, double logical) {
            const double sum = static_cast<double>(origin) + std::round(logical);
            return static_cast<int>(std::clamp(sum, -1e9, 1e9));
        };
        const GdkRectangle at{coordinate(content.x, position->x),
                              coordinate(content.y, position->y), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(widget), &at,
                               GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    return {};
}

gboolean GtkWindowImpl::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    // TRUE keeps the window open.
    return static_cast<GtkWindowImpl*>(self)->events_.on_close_requested() ? FALSE : TRUE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
    auto* impl = static_cast<GtkWindowImpl*>(self);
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
    if (!impl->maximizable_) functions |= GDK_FUNC_MAXIMIZE;
    if (!impl->minimizable_) functions |= GDK_FUNC_MINIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

}  // namespace orrery::gtk
