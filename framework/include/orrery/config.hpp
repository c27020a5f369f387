// The application's configuration as the framework reads it: identity, windows,
// application and security settings, build and package settings, and the one
// application context handed to the framework when the application is built.
// Every type here is a plain value; the member initialisers are the framework's
// defaults, so an application sets only what it wants to differ.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/access.hpp"
#include "orrery/error.hpp"
#include "orrery/url.hpp"

namespace orrery {

// A semantic version (Semantic Versioning 2.0.0): major.minor.patch with an
// optional pre-release part after "-" and an optional build part after "+".
struct SemVer {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;  // without the leading "-", empty when absent
    std::string build;        // without the leading "+", empty when absent

    // Parses the whole text; anything the grammar does not allow (leading
    // zeros, empty identifiers, a number too large for 64 bits, stray
    // characters) is an error that quotes the text.
    static std::expected<SemVer, Error> parse(std::string_view text);
    std::string to_string() const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// An image of 8-bit RGBA pixels, rows top to bottom. The pixels are
// immutable and shared: copies of an image (a menu item's icon, a window
// icon) hold the same bytes, not copies of them.
class Image {
  public:
    using Pixels = std::vector<uint8_t>;

    // An empty image: 0 by 0 pixels.
    Image() = default;

    // Checks that `rgba` holds exactly width * height * 4 bytes; the first
    // copies them, the second takes them without copying.
    static std::expected<Image, Error> from_rgba(uint32_t width, uint32_t height,
                                                 std::span<const uint8_t> rgba);
    static std::expected<Image, Error> from_rgba(uint32_t width, uint32_t height, Pixels&& rgba);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // width * height * 4 bytes.
    std::span<const uint8_t> rgba() const {
        return rgba_ ? std::span<const uint8_t>(*rgba_) : std::span<const uint8_t>();
    }
    bool empty() const { return rgba().empty(); }
    // The shared pixel buffer (null for an empty image), for a toolkit that
    // keeps a reference to the bytes instead of copying them.
    const std::shared_ptr<const Pixels>& shared_rgba() const { return rgba_; }

  private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::shared_ptr<const Pixels> rgba_;
};

// The record the framework keeps about the application package: shown in the
// About panel and returned by the application commands.
struct PackageInfo {
    std::string name;  // product name
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// --- Window options -------------------------------------------------------

// A path inside the application's own content, served under
// local_content_scheme and local_content_host.
struct AppContentPath {
    std::string path = "index.html";
};

// An absolute URL that the web view loads unchanged.
struct ExternalUrl {
    Url url;
};

// Where a window's web view starts.
struct WindowUrl {
    std::variant<AppContentPath, ExternalUrl> target;

    static WindowUrl app(std::string path) { return {AppContentPath{std::move(path)}}; }
    static WindowUrl external(Url url) { return {ExternalUrl{std::move(url)}}; }
    bool is_external() const { return std::holds_alternative<ExternalUrl>(target); }
    // The URL of an external target, or nullptr for a path in local content.
    const Url* external_url() const {
        const auto* external = std::get_if<ExternalUrl>(&target);
        return external != nullptr ? &external->url : nullptr;
    }
    // The path of a local-content target, or nullptr for an external URL.
    const std::string* app_path() const {
        const auto* app = std::get_if<AppContentPath>(&target);
        return app != nullptr ? &app->path : nullptr;
    }
};

enum class TitleBarStyle {
    Visible,      // the standard title bar
    Transparent,  // a transparent title bar over the content
    Overlay,      // content drawn under a hidden title bar, buttons kept
};

enum class Theme { Light, Dark };

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
};

enum class WindowEffectState { FollowsWindowActiveState, Active, Inactive };

// Platform window effects (blur, vibrancy materials and the like), by name.
struct WindowEffects {
    std::vector<std::string> effects;
    std::optional<WindowEffectState> state;
    std::optional<double> radius;
    std::optional<Color> color;
};

// Keeps a window inside the monitor's work area, less an optional margin.
struct PreventOverflow {
    LogicalSize margin;
};

enum class BackgroundThrottling { Disabled, Suspend, Throttle };

enum class ScrollBarStyle { Default, FluentOverlay };

// One window and its web view, created by the framework from this value.
// Sizes and positions are in logical pixels.
struct WindowConfig {
    std::string label = "main";
    bool create = true;  // create the window when the application starts
    WindowUrl url;       // a path inside local content unless set otherwise
    std::string title = "orrery";
    double width = 800;  // inner size
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;  // centre on the screen when created
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;  // focused when created
    bool focusable = true;
    bool visible = true;
    bool decorations = true;  // standard frame and title bar
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<LogicalPosition> traffic_light_position;  // absent: system position
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    std::optional<Theme> theme;  // absent: follow the system appearance
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<WindowEffects> window_effects;
    std::optional<Color> background_color;
    std::optional<std::string> parent;  // label of the parent window
    std::optional<PreventOverflow> prevent_overflow;
    bool drag_drop_enabled = true;          // the framework handles files dropped on the web view
    std::optional<std::string> user_agent;  // absent: the web view's own
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;  // false: web data persists in the default store
    std::optional<std::array<uint8_t, 16>> data_store_identifier;
    std::optional<Url> proxy_url;
    std::optional<BackgroundThrottling> background_throttling;  // absent: the web view's default
    std::optional<bool> devtools;  // absent: available only in builds that carry an inspector

    // Options that only other platforms read; kept so that one configuration
    // describes the window everywhere.
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<std::string> additional_browser_args;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
    bool general_autofill_enabled = true;
    std::optional<std::string> data_directory;
    bool disable_input_accessory_view = false;
    std::optional<std::string> activity_name;
    std::optional<std::string> created_by_activity_name;
    std::optional<std::string> requested_by_scene_identifier;
};

// --- Application, security, build and package settings ---------------------

struct TrayIconConfig {
    std::optional<std::string> id;
    std::string icon_path;
    bool icon_as_template = false;
    bool show_menu_on_left_click = true;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
};

struct AppSettings {
    std::vector<WindowConfig> windows;
    // Adds a global script object with the framework's API to every page.
    bool with_global_api = false;
    // Allows private macOS APIs (transparent windows and the like).
    bool macos_private_api = false;
    std::optional<TrayIconConfig> tray_icon;
    // Settings for plug-ins, by plug-in name.
    std::map<std::string, nlohmann::json> plugins;
};

// How the command bridge is exposed to pages: directly, or through an
// isolation frame that inspects every message.
enum class BridgePattern { Brownfield, Isolation };

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;  // path globs the protocol may serve
};

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    std::optional<std::map<std::string, std::string>> headers;  // extra response headers
    bool freeze_prototype = false;
    // Leave the content-security policy of served assets untouched.
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocol asset_protocol;
    BridgePattern pattern = BridgePattern::Brownfield;
    std::optional<std::string> isolation_dir;  // only for BridgePattern::Isolation
};

struct BuildConfig {
    // Where the application's web content lives. When it is a URL, pages with
    // its scheme, host and port count as the application's own content.
    std::optional<Url> frontend_dist;
    // The address development builds load instead.
    std::optional<Url> dev_url;
};

struct BundleConfig {
    std::vector<std::string> icon;  // icon files used when packaging
    // How the running program was installed ("deb" for the Debian package);
    // absent when it runs from a build tree.
    std::optional<std::string> bundle_type;
    std::optional<std::string> publisher;
    std::optional<std::string> copyright;
};

struct AppConfig {
    std::optional<std::string> product_name;
    std::optional<SemVer> version;
    std::string identifier;  // reverse-domain application identifier
    AppSettings app;
    SecuritySettings security;
    BuildConfig build;
    BundleConfig bundle;
};

// Web content built into the program, by path. An empty table serves nothing.
struct Asset {
    std::string mime_type;
    std::span<const uint8_t> bytes;  // static data, never freed
};

struct AssetTable {
    std::map<std::string, Asset, std::less<>> assets;
    bool empty() const { return assets.empty(); }
};

// The one value handed to the framework when the application is built.
struct Context {
    AppConfig config;
    PackageInfo package_info;
    AccessPolicy access_policy;
    PermissionCatalogue permission_catalogue;
    Image default_window_icon;
    AssetTable assets;
    std::optional<Image> app_icon;
    // Scripts that build the global page API; absent when it is off.
    std::optional<std::vector<std::string>> global_api_scripts;
};

}  // namespace orrery
