// The application context the shell hands to the framework: identity, the
// main window, settings, icon, and the values that make construction fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "config/app_context.hpp"
#include "config/identity.hpp"

namespace {

// Builds the application context with vorpel::build_app_context and compares it with expected
// values, mostly literals. Tests of the default settings get their context from built_context; two
// others pass their own host, version or identifier, to see the values flow through or
// construction fail. The last two tests leave the context aside and exercise orrery::Image
// directly, first its size check and then the ownership of its pixels. No state is shared between
// tests, so they can run in any order.
orrery::Context built_context() {
    auto context = vorpel::build_app_context();
    if (!context) {
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a Context. ADD_FAILURE marks the test as failed and lets it go on with an empty
        // context, which is why callers check sizes and pointers before using them.
        ADD_FAILURE() << context.error().message;
        return {};
    }
    // *context is an object inside the result, not a local variable, so without std::move the
    // return would copy the context.
    return std::move(*context);
}

// The host is read from the build settings, so the address checks follow a build made for another
// host. The trailing slash is the root path that href() writes out.
std::string base() { return "https://" + std::string(vorpel::build::production_host) + "/"; }

// Name and version are held twice, in the package information and in the configuration, and both
// copies are checked so that changing only one is noticed. The identifier is compared with the
// build setting, not with a literal.
TEST(AppContext, IdentityAndPackageInformation) {
    const orrery::Context context = built_context();
    const orrery::PackageInfo& package = context.package_info;
    EXPECT_EQ(package.name, "Vorpel Dovuva");
    EXPECT_EQ(package.version, (orrery::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(package.authors, "Vorpel Dovuva");
    EXPECT_EQ(package.package_name, "vorpel-trader-desktop");
    EXPECT_EQ(package.description,
              "Vorpel Dovuva desktop shell \u2014 loads the production web app");

    const orrery::AppConfig& config = context.config;
    EXPECT_EQ(config.product_name, "Vorpel Dovuva");
    EXPECT_EQ(config.version, (orrery::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(config.identifier, vorpel::build::app_identifier);
}

// The em dash must survive as its three UTF-8 bytes: 58 characters, 60 bytes.
TEST(AppContext, DescriptionKeepsTheEmDashAsUtf8) {
    // Held by value because the context is a temporary that is gone after this statement.
    const std::string description = built_context().package_info.description;
    ASSERT_EQ(description.size(), 60u);
    // Counts the bytes that start a character. UTF-8 continuation bytes have the top bits 10, so
    // masking with 0xC0 leaves 0x80. Of the dash's bytes E2 80 94 only E2 is counted, which gives
    // 60 - 2 = 58.
    const auto characters = std::ranges::count_if(
        description, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    EXPECT_EQ(characters, 58);
    // Skips the six characters of "shell ", which starts at offset 22, so dash is 28 and the text
    // after the dash starts at 31.
    const size_t dash = description.find("shell ") + 6;
    // The cast is needed where char is signed: there the byte 0xE2 would compare as -30.
    EXPECT_EQ(static_cast<unsigned char>(description[dash]), 0xE2);
    EXPECT_EQ(static_cast<unsigned char>(description[dash + 1]), 0x80);
    EXPECT_EQ(static_cast<unsigned char>(description[dash + 2]), 0x94);
    EXPECT_EQ(description.substr(dash + 3), " loads the production web app");
}

TEST(AppContext, AddressesAreTheBaseAddress) {
    const orrery::Context context = built_context();
    // Both addresses are optional, so each needs a fatal check before the -> that reads it.
    ASSERT_TRUE(context.config.build.frontend_dist.has_value());
    EXPECT_EQ(context.config.build.frontend_dist->href(), base());
    ASSERT_TRUE(context.config.build.dev_url.has_value());
    EXPECT_EQ(context.config.build.dev_url->href(), base());
    // This has to be fatal, since indexing an empty window list is undefined.
    ASSERT_EQ(context.config.app.windows.size(), 1u);
    const orrery::Url* start = context.config.app.windows[0].url.external_url();
    ASSERT_NE(start, nullptr) << "the start address must be external, not local content";
    EXPECT_EQ(start->href(), base());
}

// Every option of the main window, the values this configuration sets and the
// framework defaults it keeps.
TEST(AppContext, MainWindowOptions) {
    const orrery::Context context = built_context();
    ASSERT_EQ(context.config.app.windows.size(), 1u);
    // w refers into context, so context has to be a named local that outlives the checks below.
    const orrery::WindowConfig& w = context.config.app.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_TRUE(w.url.is_external());
    EXPECT_EQ(w.title, "Vorpel Dovuva");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_FALSE(w.max_width);
    EXPECT_FALSE(w.max_height);
    EXPECT_FALSE(w.x);
    EXPECT_FALSE(w.y);
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.maximizable);
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.maximized);
    EXPECT_TRUE(w.focus);
    EXPECT_TRUE(w.focusable);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.decorations);
    EXPECT_EQ(w.title_bar_style, orrery::TitleBarStyle::Visible);
    EXPECT_FALSE(w.hidden_title);
    EXPECT_FALSE(w.traffic_light_position);
    EXPECT_FALSE(w.transparent);
    EXPECT_TRUE(w.shadow);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_FALSE(w.visible_on_all_workspaces);
    EXPECT_FALSE(w.content_protected);
    EXPECT_FALSE(w.theme);
    EXPECT_FALSE(w.accept_first_mouse);
    EXPECT_FALSE(w.tabbing_identifier);
    EXPECT_FALSE(w.window_effects);
    EXPECT_FALSE(w.background_color);
    EXPECT_FALSE(w.parent);
    EXPECT_FALSE(w.prevent_overflow);
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_FALSE(w.user_agent);
    EXPECT_FALSE(w.javascript_disabled);
    EXPECT_TRUE(w.allow_link_preview);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.data_store_identifier);
    EXPECT_FALSE(w.proxy_url);
    EXPECT_FALSE(w.background_throttling);
    EXPECT_FALSE(w.devtools);
}

// Options the configuration does not set are the framework's defaults: the
// main window differs from a default window only in what it sets.
TEST(AppContext, MainWindowSetsOnlyItsOwnValues) {
    // A default-constructed window is the yardstick. Its label is already "main", but its address
    // is the local index.html, where the configured window has an external one.
    const orrery::WindowConfig defaults;
    EXPECT_EQ(defaults.label, "main");
    EXPECT_FALSE(defaults.url.is_external());
    ASSERT_NE(defaults.url.app_path(), nullptr);
    EXPECT_EQ(*defaults.url.app_path(), "index.html");

    // The context is a temporary, so the window is copied out of it. at(0) throws when there is no
    // window, which fails the test instead of reading past the end.
    const orrery::WindowConfig w = built_context().config.app.windows.at(0);
    // These three values are set by the configuration. That they differ shows w is the configured
    // window and not just another default one, for which the equalities below would hold
    // trivially.
    EXPECT_NE(w.title, defaults.title);
    EXPECT_NE(w.width, defaults.width);
    EXPECT_NE(w.center, defaults.center);
    // The other platforms' options keep their defaults.
    EXPECT_EQ(w.skip_taskbar, defaults.skip_taskbar);
    EXPECT_EQ(w.window_classname, defaults.window_classname);
    EXPECT_EQ(w.additional_browser_args, defaults.additional_browser_args);
    EXPECT_EQ(w.browser_extensions_enabled, defaults.browser_extensions_enabled);
    EXPECT_EQ(w.use_https_scheme, defaults.use_https_scheme);
    EXPECT_EQ(w.scroll_bar_style, defaults.scroll_bar_style);
    EXPECT_EQ(w.general_autofill_enabled, defaults.general_autofill_enabled);
    EXPECT_EQ(w.data_directory, defaults.data_directory);
    EXPECT_EQ(w.disable_input_accessory_view, defaults.disable_input_accessory_view);
    EXPECT_EQ(w.activity_name, defaults.activity_name);
    EXPECT_EQ(w.created_by_activity_name, defaults.created_by_activity_name);
    EXPECT_EQ(w.requested_by_scene_identifier, defaults.requested_by_scene_identifier);
}

TEST(AppContext, ApplicationSecurityAndPackageSettings) {
    const orrery::Context context = built_context();
    const orrery::AppSettings& app = context.config.app;
    EXPECT_FALSE(app.with_global_api);
    EXPECT_FALSE(app.macos_private_api);
    EXPECT_FALSE(app.tray_icon);
    EXPECT_TRUE(app.plugins.empty());

    const orrery::SecuritySettings& security = context.config.security;
    EXPECT_FALSE(security.csp);
    EXPECT_FALSE(security.dev_csp);
    EXPECT_FALSE(security.headers);
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_FALSE(security.dangerous_disable_asset_csp_modification);
    EXPECT_FALSE(security.asset_protocol.enabled);
    EXPECT_TRUE(security.asset_protocol.scope.empty());
    EXPECT_EQ(security.pattern, orrery::BridgePattern::Brownfield);

    // The vectors are compared element by element, so the order of the icon files matters as well
    // as their names.
    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                            "icons/128x128@2x.png", "icons/icon.icns",
                                            "icons/icon.ico"};
    EXPECT_EQ(context.config.bundle.icon, icons);
    EXPECT_FALSE(context.config.bundle.publisher);
    EXPECT_FALSE(context.config.bundle.copyright);

    // No local content is embedded, which fits a main window whose start address is external.
    EXPECT_TRUE(context.assets.empty());
    EXPECT_FALSE(context.app_icon);
    EXPECT_FALSE(context.global_api_scripts);
    EXPECT_EQ(context.access_policy.allowed_commands.size(), 92u);
    // The catalogue has 11 modules while the 92 allowed commands come from 9 of them, so a module
    // may be listed here without adding a command to the policy.
    EXPECT_EQ(context.permission_catalogue.modules.size(), 11u);
}

TEST(AppContext, DefaultWindowIconIsOpaque32By32Rgba) {
    // Keeping the image by value keeps its pixels alive after the temporary context is destroyed;
    // rgba is read from this copy.
    const orrery::Image icon = built_context().default_window_icon;
    const auto rgba = icon.rgba();
    EXPECT_EQ(icon.width(), 32u);
    EXPECT_EQ(icon.height(), 32u);
    // 32 * 32 pixels * 4 bytes = 4096. The check is fatal because the loop and the comparison
    // below rely on whole pixels being there.
    ASSERT_EQ(rgba.size(), 4096u);
    // Starts at the alpha byte of the first pixel and steps one pixel at a time, so byte 7 is
    // reported as pixel 7 / 4 = 1. The fatal check stops at the first pixel that is not opaque
    // instead of reporting up to 1024 of them.
    for (size_t i = 3; i < rgba.size(); i += 4) {
        ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4 << " is not opaque";
    }
    // A drawn mark, not a flat fill.
    EXPECT_FALSE(std::equal(rgba.begin() + 4, rgba.end(), rgba.begin()));
}

// The version is not given, so it keeps its default, while host and identifier are replaced. The
// host must reach both the page address and the access policy.
TEST(AppContext, OtherBuildSettingsFlowThrough) {
    const auto context = vorpel::build_app_context(
        {.production_host = "example.test", .app_identifier = "test.example.shell"});
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->config.identifier, "test.example.shell");
    EXPECT_EQ(context->config.build.frontend_dist->href(), "https://example.test/");
    const auto& grants = context->access_policy.allowed_commands.at("plugin:app|version");
    ASSERT_EQ(grants.size(), 4u);
    EXPECT_EQ(grants[3].context.remote_pattern()->source(), "https://api.example.test/*");
}

// A value that does not parse makes construction fail with a message that
// names it.
TEST(AppContext, UnparsableValuesFailConstruction) {
    struct Case {
        std::string_view host;
        std::string_view version;
        std::string_view named;  // what the error must mention
    };
    const Case cases[] = {
        {"vorpeldovuva.com", "0.1", "version \"0.1\""},
        {"vorpeldovuva.com", "00.1.0", "version \"00.1.0\""},
        {"vorpeldovuva.com", "0.1.0-", "version \"0.1.0-\""},
        {"vorpeldovuva.com", "v0.1.0", "version \"v0.1.0\""},
        {"vorpeldovuva.com", "", "version \"\""},
        {"", "0.1.0", "start address \"https:///\""},
        {"exa mple.com", "0.1.0", "start address \"https://exa mple.com/\""},
        {"[::1", "0.1.0", "start address"},
        // Parsable, but not the address the host names: the policy would be
        // formed from a different text than the page the window opens.
        {"VorpelDovuva.com", "0.1.0", "start address \"https://VorpelDovuva.com/\""},
        {"vorpeldovuva.com:8443", "0.1.0", "start address"},
        {"vorpeldovuva.com/app", "0.1.0", "start address"},
        {"user@vorpeldovuva.com", "0.1.0", "start address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + std::string(c.version));
        const auto context =
            vorpel::build_app_context({.production_host = c.host, .version = c.version});
        // Fatal, because error() may be read only once construction is known to have failed.
        ASSERT_FALSE(context);
        EXPECT_NE(context.error().message.find(c.named), std::string::npos)
            << context.error().message;
    }
}

// Runs each row through both ways of giving pixels to from_rgba, by copy and by taking a vector,
// so that the size check and its message cannot differ between them.
TEST(AppContext, ImageNeedsExactlyFourBytesPerPixel) {
    struct Case {
        uint32_t width;
        uint32_t height;
        size_t bytes;
        std::string error;  // empty when accepted
    };
    const Case cases[] = {
        {4, 4, 64, ""},
        {0, 0, 0, ""},
        {4, 4, 63, "an RGBA image of 4 by 4 pixels needs 64 bytes, not 63"},
        {4, 4, 68, "an RGBA image of 4 by 4 pixels needs 64 bytes, not 68"},
        {0, 7, 4, "an RGBA image of 0 by 7 pixels needs 0 bytes, not 4"},
        // width * height * 4 is 2^64, which must not wrap to 0.
        {uint32_t{1} << 31, uint32_t{1} << 31, 0,
         "an RGBA image of 2147483648 by 2147483648 pixels needs 4611686018427387904 × 4 bytes, "
         "not 0"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes(c.bytes, 0xFF);
        for (const bool take : {false, true}) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                         (take ? " taken" : " copied"));
            // The taking call gets a temporary copy, so bytes itself stays intact for the
            // comparison of pixels below.
            const auto image =
                take ? orrery::Image::from_rgba(c.width, c.height, std::vector<uint8_t>(bytes))
                     : orrery::Image::from_rgba(c.width, c.height, bytes);
            // A row with an error text must be rejected with exactly that message; continue then
            // skips the checks on the image, which does not exist.
            if (!c.error.empty()) {
                ASSERT_FALSE(image);
                EXPECT_EQ(image.error().message, c.error);
                continue;
            }
            ASSERT_TRUE(image) << image.error().message;
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
            EXPECT_TRUE(std::ranges::equal(image->rgba(), bytes));
            // The 0 by 0 row is accepted with no bytes and must report itself as empty; the 4 by 4
            // row must not.
            EXPECT_EQ(image->empty(), bytes.empty());
        }
    }
}

TEST(AppContext, ImagesShareTheirPixels) {
    std::vector<uint8_t> bytes(2 * 2 * 4, 0x40);
    // The address is noted before the move. Moving a vector hands over its buffer, so finding the
    // same address in the image proves that no pixel was copied.
    const uint8_t* given = bytes.data();
    const auto image = orrery::Image::from_rgba(2, 2, std::move(bytes));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba().data(), given);  // taken, not copied
    const orrery::Image copy = *image;
    EXPECT_EQ(copy.rgba().data(), given);
    // The two owners are image and copy. shared_rgba() must not add a third, as returning a new
    // shared_ptr by value would.
    EXPECT_EQ(copy.shared_rgba().use_count(), 2);
    const std::vector<uint8_t> source(16, 0x40);
    // A const vector cannot be taken, so the image has to hold a buffer of its own. The temporary
    // image lives until the comparison is done, so both addresses belong to live buffers.
    EXPECT_NE(orrery::Image::from_rgba(2, 2, source)->rgba().data(), source.data());
    EXPECT_EQ(orrery::Image().rgba().size(), 0u);
    EXPECT_TRUE(orrery::Image().empty());
}

}  // namespace
