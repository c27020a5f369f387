// The GTK 3 + WebKitGTK backend.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gtk/gtk_desktop.hpp"
#include "gtk/gtk_image.hpp"
#include "gtk/gtk_menu.hpp"
#include "gtk/gtk_ptr.hpp"
#include "gtk/gtk_sandbox.hpp"
#include "gtk/gtk_single_instance.hpp"
#include "runtime/backend.hpp"

namespace orrery::gtk {

// The backend is its own menu role (the menus share its windows); the desktop
// and the image decoder are GDK's and GdkPixbuf's.
class GtkBackend final : public detail::Backend, private detail::MenuBackend {
  public:
    GtkBackend() = default;
    ~GtkBackend() override;

    detail::MenuBackend& menus() override { return *this; }
    Desktop& desktop() override { return desktop_; }
    ImageDecoder& images() override { return images_; }

    std::expected<void, Error> check_window_config(const WindowConfig& config) const override;
    std::expected<void, Error> init(const Context& context, std::string_view launch_key) override;
    std::optional<std::string> application_name() override;
    std::optional<std::string> bundle_type() override { return bundle_type_; }
    std::expected<void, Error> set_main_menu(const Menu& menu) override;
    std::expected<void, Error> set_windows_menu(const MenuItem& submenu) override;
    std::expected<void, Error> set_help_menu(const MenuItem& submenu) override;
    void set_menu_events(detail::MenuEvents& events) override;
    std::expected<void, Error> popup_menu(detail::BackendWindow& window, const Menu& menu,
                                          std::optional<detail::MenuPosition> position) override;
    std::expected<void, Error> set_window_menu(detail::BackendWindow& window,
                                               const Menu* menu) override;
    std::expected<std::unique_ptr<detail::BackendWindow>, Error> create_window(
        const detail::WindowRequest& request) override;
    void post(std::function<void()> task) override;
    void post_delayed(std::chrono::milliseconds delay, std::function<void()> task) override;
    int run(std::function<void()> on_start) override;
    void quit(int code) override;
    void shutdown() override;

    // The web context of persistent windows, or of incognito ones.
    WebKitWebContext* web_context(bool incognito);

    // The installed application menu, if there is one.
    const std::vector<MenuEntry>* app_menu() const { return app_menu_ ? &*app_menu_ : nullptr; }
    detail::MenuEvents* menu_events() const { return menu_events_; }
    // Opens the About dialog (or brings the open one forward) beside `window`.
    void show_about(GtkWindowImpl& window, const std::optional<AboutInfo>& about);
    // Every open window, in the order they were created.
    void for_each_window(const std::function<void(GtkWindowImpl&)>& action);
    void add_window(GtkWindowImpl& window) { windows_.push_back(&window); }
    void remove_window(GtkWindowImpl& window) { std::erase(windows_, &window); }

  private:
    struct GdkDesktop final : Desktop {
        std::vector<MonitorInfo> monitors() override { return gtk::monitors(); }
        std::optional<MonitorInfo> primary_monitor() override { return gtk::primary_monitor(); }
        std::expected<PhysicalPoint, Error> cursor_position() override {
            return gtk::cursor_position();
        }
        Theme theme() override { return gtk::theme(); }
    };
    struct PixbufDecoder final : ImageDecoder {
        std::expected<Image, Error> decode_image(std::span<const std::uint8_t> bytes,
                                                 std::string_view format,
                                                 std::uint64_t expected_pixels) override {
            return gtk::decode_image(bytes, format, expected_pixels);
        }
    };

    static gboolean on_termination_signal(gpointer self);
    // Registers the framework's content scheme with a new web context.
    void prepare(WebKitWebContext* context);
    // Readies the first window's web context ahead of the window.
    void warm_up(const std::vector<WindowConfig>& windows);

    GdkDesktop desktop_;
    PixbufDecoder images_;
    const AssetTable* assets_ = nullptr;
    std::string extension_directory_;
    std::optional<std::string> bundle_type_;
    std::string launch_key_;  // the context's, which outlives the backend
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitWebContext> ephemeral_context_;
    SignalConnection download_started_;
    SignalConnection ephemeral_download_started_;
    std::string data_directory_;
    std::string cache_directory_;
    SandboxProbe sandbox_;
    bool sandbox_reported_ = false;
    SingleInstance instance_;
    bool forwarded_ = false;  // another instance runs and was asked to show itself
    std::optional<std::vector<MenuEntry>> app_menu_;
    detail::MenuEvents* menu_events_ = nullptr;
    std::vector<GtkWindowImpl*> windows_;
    GtkWidget* about_dialog_ = nullptr;  // watched weakly; the dialog owns itself
    int exit_code_ = 0;
    bool running_ = false;
    bool quit_requested_ = false;
};

}  // namespace orrery::gtk
