// The menu layer on AppKit, read back through AppKit itself: the default
// menu bar item by item, the About panel it opens, key equivalents routed
// through the responder chain, and items of the application's own. Runs in
// one process with one shared application (run-with-display.sh gives it a
// display and a private HOME).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appkit/appkit_menu.hpp"
#include "appkit/appkit_probe.hpp"
#include "menu/default_menu.hpp"
#include "orrery/menu.hpp"

namespace orrery {
namespace {

using modifiers::command;
using modifiers::control;
using modifiers::option;
using modifiers::shift;

// Installs menus through the layer into the process's one shared application, then checks them
// through appkit_probe, which reads the menu bar back, performs items and presses keys. The tests
// share the application's main menu and the probe's records of sent and handled actions. A test
// that counts sent actions therefore empties the record first and installs the menu it needs
// itself. main starts the application before any test runs, and on the same thread, because the
// installer refuses other threads.
PackageInfo vorpel_package() {
    // The About test expects this name and version again as literal text, so a change here has to
    // be made there as well.
    PackageInfo package;
    package.name = "Vorpel Dovuva";
    package.version = *SemVer::parse("0.1.0");
    return package;
}

// Installs `menu` through the layer, as the application build does.
void install(const Menu& menu, detail::AppKitMenuInstaller& installer) {
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void. On
    // failure it leaves the helper and not the calling test, which goes on to its own checks.
    auto installed = detail::install_menu(menu, installer);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
}

// Expected read-back of one item of a submenu.
struct Expected {
    // The action of the Services row is left empty and is not compared with the read-back, because
    // the loop leaves that row before it reaches the action check.
    std::string title;
    std::string action;
    std::string key;
    uint64_t mask = 0;
    bool separator = false;
};

// Only the flag matters here: the comparison loop moves on once a separator has matched, so the
// empty title, action and key are never checked.
Expected separator() { return Expected{"", "", "", 0, true}; }

// An item that holds a submenu has no action of its own. GNUstep's
// setSubmenu: gives it NSMenu's submenuAction:, which opens the submenu.
bool has_no_action_of_its_own(const appkit_probe::Item& item) {
    // Either there is neither selector nor target, or the selector is submenuAction: and the
    // target is a menu. A target without a selector fails, and so does submenuAction: aimed at
    // something other than a menu.
    return (item.action.empty() && !item.has_target) ||
           (item.action == "submenuAction:" && item.target_is_menu);
}

// Compares the whole default menu by position: bar item m with row m of the table, then submenu
// item i with entry i of that row. An added, missing or reordered item therefore fails the test.
TEST(AppKitMenu, DefaultMenuReadsBackAsInstalled) {
    const std::optional<std::string> name = detail::appkit_application_name();
#ifdef GNUSTEP
    // GNUstep reports no name for the running application, so the titles
    // take their no-name form.
    EXPECT_FALSE(name.has_value());
#endif
    // The space belongs to the suffix, so a title without a name has no trailing blank: a name
    // "Foo" gives "About Foo", and no name gives plain "About".
    const std::string with_name = name ? " " + *name : "";

    detail::AppKitMenuInstaller installer;
    // Two names go in. The package's name titles the first menu of the bar, while the running
    // application's name, if there is one, ends the About, Hide and Quit titles.
    const Menu menu = detail::default_menu(vorpel_package(), {}, name);
    install(menu, installer);

    // Keys are lower case even where Shift takes part: Redo is "z" with Shift in the mask, not
    // "Z". Hide and Hide Others share "h" and differ by Option alone.
    const std::vector<std::pair<std::string, std::vector<Expected>>> expected = {
        {"Vorpel Dovuva",
         {{"About" + with_name, "showAboutPanel:", "", 0},
          separator(),
          {"Services", "", "", 0},
          separator(),
          {"Hide" + with_name, "hide:", "h", command},
          {"Hide Others", "hideOtherApplications:", "h", option | command},
          separator(),
          {"Quit" + with_name, "terminate:", "q", command}}},
        {"File", {{"Close Window", "performClose:", "w", command}}},
        {"Edit",
         {{"Undo", "undo:", "z", command},
          {"Redo", "redo:", "z", shift | command},
          separator(),
          {"Cut", "cut:", "x", command},
          {"Copy", "copy:", "c", command},
          {"Paste", "paste:", "v", command},
          {"Select All", "selectAll:", "a", command}}},
        {"View", {{"Toggle Full Screen", "toggleFullScreen:", "f", control | command}}},
        {"Window",
         {{"Minimize", "performMiniaturize:", "m", command},
          {"Zoom", "performZoom:", "", 0},
          separator(),
          {"Close Window", "performClose:", "w", command}}},
        {"Help", {}},
    };

    const appkit_probe::Bar bar = appkit_probe::read_main_menu();
    ASSERT_TRUE(bar.installed);
    // With automatic enabling on, AppKit would decide by itself which items are enabled, from
    // whether something answers their action. The enabled checks below need the flags to stay as
    // the layer set them.
    EXPECT_FALSE(bar.autoenables);
    ASSERT_EQ(bar.items.size(), expected.size());
    for (size_t m = 0; m < expected.size(); ++m) {
        const auto& [title, items] = expected[m];
        const appkit_probe::Item& holder = bar.items[m];
        SCOPED_TRACE(title);
        EXPECT_EQ(holder.title, title);
        EXPECT_TRUE(has_no_action_of_its_own(holder)) << holder.action;
        EXPECT_EQ(holder.key, "");
        EXPECT_TRUE(holder.enabled);
        ASSERT_TRUE(holder.has_submenu);
        EXPECT_EQ(holder.submenu_title, title);
        EXPECT_FALSE(holder.submenu_autoenables);
        EXPECT_EQ(holder.submenu_is_windows_menu, title == "Window");
        // Fatal, because the loop below indexes the submenu by the positions of the expected
        // items.
        ASSERT_EQ(holder.submenu.size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const Expected& want = items[i];
            const appkit_probe::Item& got = holder.submenu[i];
            SCOPED_TRACE("item " + std::to_string(i) + " " + want.title);
            EXPECT_EQ(got.separator, want.separator);
            if (want.separator) continue;
            EXPECT_EQ(got.title, want.title);
            EXPECT_EQ(got.key, want.key);
            EXPECT_EQ(got.mask, want.mask);
            EXPECT_TRUE(got.enabled);
            // Services is the one item inside a submenu that holds a submenu itself. It is
            // installed empty and marked as the application's services menu, and its action may be
            // submenuAction:, so it leaves the loop before the plain action and target checks.
            const bool services = want.title == "Services";
            EXPECT_EQ(got.has_submenu, services);
            EXPECT_EQ(got.submenu_is_services_menu, services);
            if (services) {
                EXPECT_TRUE(has_no_action_of_its_own(got)) << got.action;
                EXPECT_TRUE(got.submenu.empty());
                continue;
            }
            EXPECT_EQ(got.action, want.action);
            // Standard actions go to the first responder; About is its own
            // target.
            EXPECT_EQ(got.has_target, want.action == "showAboutPanel:");
            EXPECT_EQ(got.target_is_item, want.action == "showAboutPanel:");
        }
    }
}

// Performs the About item and follows it through three records: the action sent, the options
// handed to the standard panel, and the texts the panel shows.
TEST(AppKitMenu, AboutItemOpensTheStandardPanelWithNameAndVersion) {
    detail::AppKitMenuInstaller installer;
    const Menu menu = detail::default_menu(vorpel_package(), {}, detail::appkit_application_name());
    install(menu, installer);
    // Discards what earlier tests left in the record, so that the count of one below belongs to
    // this click alone.
    appkit_probe::take_sent();

    // Bar item 0 is the application's menu and its item 0 is About, as the table in
    // DefaultMenuReadsBackAsInstalled has it.
    appkit_probe::perform_item(0, 0);

    const std::vector<appkit_probe::Sent> sent = appkit_probe::take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, "showAboutPanel:");
    EXPECT_FALSE(sent[0].to_first_responder);

    // Only the name and the version: the default menu adds no copyright,
    // credits or icon.
    const auto options = appkit_probe::last_about_options();
    ASSERT_TRUE(options.has_value());
    // Whole maps are compared, so an extra key fails as well as a wrong value.
    EXPECT_EQ(*options, (std::map<std::string, std::string>{
                            {"ApplicationName", "Vorpel Dovuva"},
                            {"ApplicationVersion", "0.1.0"},
                        }));

    // The name has to be a text field of its own, while the version may stand inside a longer
    // text, so one is compared whole and the other searched for.
    const std::vector<std::string> texts = appkit_probe::about_panel_texts();
    bool shows_name = false;
    bool shows_version = false;
    for (const std::string& text : texts) {
        shows_name = shows_name || text == "Vorpel Dovuva";
        shows_version = shows_version || text.find("0.1.0") != std::string::npos;
    }
    EXPECT_TRUE(shows_name) << testing::PrintToString(texts);
    EXPECT_TRUE(shows_version) << testing::PrintToString(texts);
}

// Each case builds a menu holding nothing but an About item, performs it, and compares the options
// that reached the panel. The version goes under "ApplicationVersion" and the short version under
// "Version".
TEST(AppKitMenu, AboutOptionsHoldOnlyThePresentFieldsThatThePanelShows) {
    // Width and height differ, so "image:2x3" would show if they were swapped. The buffer holds 2
    // * 3 pixels of 4 bytes, 24 in all.
    const Image icon = *Image::from_rgba(2, 3, Image::Pixels(2 * 3 * 4, 0x80));

    struct Case {
        std::string label;
        AboutInfo info;
        std::map<std::string, std::string> options;
    };
    std::vector<Case> cases;
    // Empty information still has to open the panel: the options must be present, as an empty map,
    // and not absent.
    cases.push_back({"nothing", {}, {}});
    {
        AboutInfo info;
        info.name = "N";
        info.short_version = "7";
        info.copyright = "(c) Someone";
        info.credits = "Thanks";
        info.icon = icon;
        cases.push_back({"every shown field",
                         std::move(info),
                         {{"ApplicationName", "N"},
                          {"Version", "7"},
                          {"Copyright", "(c) Someone"},
                          {"Credits", "attributed:Thanks"},
                          {"ApplicationIcon", "image:2x3"}}});
    }
    {
        // Of the fields set here only the version leaves an entry. The authors, comments, license
        // and website must not appear under any key.
        AboutInfo info;
        info.version = "1.2.3";
        info.authors = std::vector<std::string>{"A Publisher"};
        info.comments = "c";
        info.license = "l";
        info.website = "https://example.com/";
        info.website_label = "w";
        cases.push_back(
            {"fields AppKit does not show", std::move(info), {{"ApplicationVersion", "1.2.3"}}});
    }

    // Not const, because the information is moved out of each case into its menu item. The label
    // and the expected options stay usable afterwards.
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        StandardItemOptions options;
        options.about = std::move(c.info);
        Menu menu;
        // The lambda runs at once and fills the vector with push_back, since an initializer list
        // would copy its items instead of moving them.
        menu.items().append(*MenuItem::submenu("App", [&] {
            std::vector<MenuItem> items;
            items.push_back(MenuItem::standard(StandardItem::About, std::move(options)));
            return items;
        }()));
        detail::AppKitMenuInstaller installer;
        install(menu, installer);
        appkit_probe::perform_item(0, 0);
        const auto shown = appkit_probe::last_about_options();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, c.options);
    }
}

TEST(AppKitMenu, KeyEquivalentsRouteThroughTheResponderChain) {
    detail::AppKitMenuInstaller installer;
    // Without a name the titles are plain "Quit" and "Hide" on both platforms, which is what the
    // sender titles below rely on.
    const Menu menu = detail::default_menu(vorpel_package(), {}, std::nullopt);
    install(menu, installer);

    // The sent action and the handled one are recorded separately: the first shows which item
    // matched the key, the second that the action arrived at a responder.
    struct Case {
        std::string keys;
        uint64_t modifiers;
        std::string action;        // sent to the first responder; empty: nothing sent
        std::string sender_title;  // the item that sent it
        std::vector<std::string> handled;
    };
    std::vector<Case> cases = {
        {"q", command, "terminate:", "Quit", {"terminate:"}},
        {"h",
         option | command,
         "hideOtherApplications:",
         "Hide Others",
         {"hideOtherApplications:"}},
        {"h", command, "hide:", "Hide", {"hide:"}},
        {"z", command, "undo:", "Undo", {"undo:"}},
        {"f", control | command, "toggleFullScreen:", "Toggle Full Screen", {"toggleFullScreen:"}},
        // No item has a plain Q.
        {"q", 0, "", "", {}},
    };
#ifndef GNUSTEP
    // GNUstep leaves Shift out when it matches a letter's key equivalent, so
    // there Shift+Command+Z reaches Undo and Shift+Command+Q reaches Quit;
    // AppKit on macOS matches the whole mask. The masks themselves are read
    // back in DefaultMenuReadsBackAsInstalled.
    cases.push_back({"z", shift | command, "redo:", "Redo", {"redo:"}});
    cases.push_back({"q", shift | command, "", "", {}});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys + " with modifiers " + std::to_string(c.modifiers));
        // Both records are emptied before the key press, so actions left by an earlier test are
        // not taken for this key's.
        appkit_probe::take_sent();
        appkit_probe::take_handled();
        appkit_probe::press_key(c.keys, c.modifiers);
        const std::vector<appkit_probe::Sent> sent = appkit_probe::take_sent();
        if (c.action.empty()) {
            // The streamed part is evaluated only when the check fails, and then `sent` has a
            // first element to name.
            EXPECT_TRUE(sent.empty()) << sent.front().action;
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].action, c.action);
            EXPECT_TRUE(sent[0].to_first_responder);
            EXPECT_EQ(sent[0].sender_title, c.sender_title);
        }
        EXPECT_EQ(appkit_probe::take_handled(), c.handled);
    }
}

// Covers items with an identifier: how accelerators, titles, check marks, images and enabled flags
// read back, and that choosing an item hands its identifier to the handler.
TEST(AppKitMenu, ItemsOfTheApplicationsOwnCallBackWithTheirIdentifier) {
    std::vector<std::string> chosen;
    detail::AppKitMenuInstaller installer([&](const std::string& id) {
        // The identifier is recorded before the throw, so "throws" still appears in the list
        // compared at the end.
        chosen.push_back(id);
        if (id == "throws") throw std::runtime_error("a failing handler");
    });

    const Image icon = *Image::from_rgba(1, 1, Image::Pixels{255, 0, 0, 255});

    ItemOptions reload_options;
    reload_options.id = "reload";
    reload_options.accelerator = *parse_accelerator("Cmd+Shift+R", MenuPlatform::MacOS);
    ItemOptions check_options;
    check_options.id = "check";
    ItemOptions icon_options;
    icon_options.id = "icon";
    icon_options.accelerator = *parse_accelerator("Cmd+F5", MenuPlatform::MacOS);
    ItemOptions throws_options;
    throws_options.id = "throws";
    // A key without modifiers is allowed; it reads back as DEL with a mask of 0.
    throws_options.accelerator = *parse_accelerator("Backspace", MenuPlatform::MacOS);
    ItemOptions disabled_options;
    disabled_options.id = "off";
    disabled_options.enabled = false;

    std::vector<MenuItem> items;
    // A single & does not show in the title and a doubled one shows as one, so "&Reload && Go"
    // reads back as "Reload & Go".
    items.push_back(*MenuItem::plain("&Reload && Go", reload_options));
    items.push_back(*MenuItem::check("Check", true, check_options));
    items.push_back(*MenuItem::with_icon("Icon", icon, icon_options));
    items.push_back(*MenuItem::plain("Throws", throws_options));
    // Titles come from pages: ill-formed UTF-8 shows as U+FFFD, and a NUL
    // byte does not cut the title short.
    items.push_back(*MenuItem::plain(std::string("Off\xff\0!", 6), disabled_options));
    SubmenuOptions submenu_options;
    // Disabling the submenu disables its holder in the bar and nothing inside it: the first item
    // still reads back as enabled.
    submenu_options.enabled = false;
    Menu menu;
    menu.items().append(*MenuItem::submenu("Mine", std::move(items), submenu_options));
    install(menu, installer);

    const appkit_probe::Bar bar = appkit_probe::read_main_menu();
    ASSERT_EQ(bar.items.size(), 1u);
    EXPECT_FALSE(bar.items[0].enabled);
    const std::vector<appkit_probe::Item>& got = bar.items[0].submenu;
    ASSERT_EQ(got.size(), 5u);
    // All five items share one selector and are each their own target, so the selector does not
    // tell which was chosen.
    for (const appkit_probe::Item& item : got) {
        EXPECT_EQ(item.action, "itemChosen:");
        EXPECT_TRUE(item.target_is_item);
    }
    EXPECT_EQ(got[0].title, "Reload & Go");
    EXPECT_EQ(got[0].key, "r");
    EXPECT_EQ(got[0].mask, shift | command);
    EXPECT_TRUE(got[0].enabled);
    EXPECT_EQ(got[0].state, 0);
    EXPECT_EQ(got[1].state, 1);
    EXPECT_EQ(got[1].key, "");
    EXPECT_TRUE(got[2].has_image);
    EXPECT_EQ(got[2].key, "\uF708");  // AppKit's character for F5
    EXPECT_EQ(got[2].mask, command);
    EXPECT_EQ(got[3].key, "\x7f");  // the key that deletes backwards types DEL
    EXPECT_EQ(got[3].mask, 0u);
    EXPECT_FALSE(got[4].enabled);
    // Eight bytes: three for "Off", three for U+FFFD in UTF-8, the NUL and the exclamation mark.
    // The explicit length keeps the constructor from stopping at the NUL.
    EXPECT_EQ(got[4].title, std::string("Off\uFFFD\0!", 8));

    // Leaves out index 4, the disabled item.
    for (size_t i = 0; i < 4; ++i) appkit_probe::perform_item(0, i);
    // The failing handler's exception stops at the AppKit boundary.
    EXPECT_EQ(chosen, (std::vector<std::string>{"reload", "check", "icon", "throws"}));
}

// A submenu is looked up by its identifier, not by its title or contents. That is why a fresh,
// empty submenu titled "W" is accepted at the end: it carries the identifier reserved for the
// Window menu.
TEST(AppKitMenu, DesignatingASubmenuOutsideTheInstalledBarIsAnError) {
    detail::AppKitMenuInstaller installer;
    const Menu menu = detail::default_menu(vorpel_package(), {}, std::nullopt);
    install(menu, installer);
    // A submenu that is not in the bar, under an automatic identifier.
    const MenuItem other = *MenuItem::submenu("Other", {});
    auto designated = installer.set_windows_menu(other);
    ASSERT_FALSE(designated.has_value());
    EXPECT_NE(designated.error().message.find(other.id()), std::string::npos);
    designated = installer.set_help_menu(other);
    EXPECT_FALSE(designated.has_value());
    // The reserved identifier names the installed Window submenu.
    EXPECT_TRUE(installer.set_windows_menu(MenuItem::window_submenu("W", {})).has_value());
}

TEST(AppKitMenu, OtherThreadsAreRefused) {
    detail::AppKitMenuInstaller installer;
    const Menu menu = detail::default_menu(vorpel_package(), {}, std::nullopt);
    // The outer optional tells a thread that never stored a result from a call that returned an
    // error.
    std::optional<std::expected<void, Error>> result;
    // Joining at once makes it sound to read `result` afterwards without a lock, and keeps the
    // captured locals alive while the thread runs.
    std::thread([&] { result = installer.set_main_menu(menu); }).join();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_NE(result->error().message.find("main thread"), std::string::npos);
}

}  // namespace
}  // namespace orrery

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Comes after InitGoogleTest has taken its own flags out of argv, and before RUN_ALL_TESTS,
    // since the tests install into the application this creates.
    appkit_probe::start_application();
    return RUN_ALL_TESTS();
}
