// Installing a menu bar: the main menu first, then the windows and help
// menus found by their reserved identifiers among the bar's own items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/default_menu.hpp"
#include "menu/install.hpp"

namespace orrery {
namespace {

// Records what installation asks of the platform; any step can be made to fail.
class RecordingInstaller final : public detail::MenuInstaller {
  public:
    // Calls in the order they arrive, written as "main", "windows" or "help", a space and the
    // identifier; a step that is made to fail is listed too.
    std::vector<std::string> calls;
    // Empty text lets the step succeed; other text becomes the message of the Error that the step
    // returns.
    std::string fail_main;
    std::string fail_windows;
    std::string fail_help;

    std::expected<void, Error> set_main_menu(const Menu& menu) override {
        return record("main " + menu.id(), fail_main);
    }
    std::expected<void, Error> set_windows_menu(const MenuItem& submenu) override {
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, so it cannot stand
        // in a function that has to return one.
        EXPECT_TRUE(submenu.is_submenu());
        return record("windows " + submenu.id(), fail_windows);
    }
    std::expected<void, Error> set_help_menu(const MenuItem& submenu) override {
        EXPECT_TRUE(submenu.is_submenu());
        return record("help " + submenu.id(), fail_help);
    }

  private:
    // Notes the call before it looks at the failure text, so the call counts below include the
    // step that failed.
    std::expected<void, Error> record(std::string call, const std::string& failure) {
        calls.push_back(std::move(call));
        if (!failure.empty()) return std::unexpected(Error{failure});
        return {};
    }
};

// Held as std::string so that the expected calls can be joined with +.
const std::string window_id(menu_ids::window_submenu);
const std::string help_id(menu_ids::help_submenu);

Menu default_bar() {
    PackageInfo package;
    package.name = "Example App";
    return detail::default_menu(package, {}, "Example");
}

TEST(MenuInstall, DefaultMenuIsInstalledThenItsWindowsAndHelpMenusDesignated) {
    const Menu menu = default_bar();
    RecordingInstaller installer;
    ASSERT_TRUE(detail::install_menu(menu, installer).has_value());
    // Comparing the whole list checks the order of the three steps as well, and that nothing else
    // is asked for.
    EXPECT_EQ(
        installer.calls,
        (std::vector<std::string>{"main " + menu.id(), "windows " + window_id, "help " + help_id}));
}

TEST(MenuInstall, MissingReservedSubmenusAreSkipped) {
    struct Case {
        std::string label;
        bool window;
        bool help;
        bool nested;  // the reserved submenus sit one level down, not in the bar
        std::vector<std::string> designations;
    };
    const std::vector<Case> cases = {
        {"neither", false, false, false, {}},
        {"window only", true, false, false, {"windows " + window_id}},
        {"help only", false, true, false, {"help " + help_id}},
        {"both nested", true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<MenuItem> bar_items;
        // The plain item comes first in each case, so the search has to go past an item that is no
        // submenu before it meets the reserved ones.
        bar_items.push_back(*MenuItem::plain("A plain item in the bar"));
        if (c.window) bar_items.push_back(MenuItem::window_submenu("Window", {}));
        if (c.help) bar_items.push_back(MenuItem::help_submenu("Help", {}));
        Menu menu;
        if (c.nested) {
            // Here the reserved submenus exist but sit inside "Outer", so setting the main menu is
            // the one call expected.
            menu.items().append(*MenuItem::submenu("Outer", std::move(bar_items)));
        } else {
            for (MenuItem& item : bar_items) menu.items().append(std::move(item));
        }
        RecordingInstaller installer;
        ASSERT_TRUE(detail::install_menu(menu, installer).has_value());
        // The main menu is set in each case, whatever the bar holds; the designations follow it.
        std::vector<std::string> expected{"main " + menu.id()};
        expected.insert(expected.end(), c.designations.begin(), c.designations.end());
        EXPECT_EQ(installer.calls, expected);
    }
}

// An item that is not a submenu cannot carry a reserved identifier: the
// model refuses the prefix for every identifier it is given.
TEST(MenuInstall, OnlySubmenusCanCarryTheReservedIdentifiers) {
    ItemOptions options;
    options.id = window_id;
    EXPECT_FALSE(MenuItem::plain("Window", options).has_value());
    options.id = help_id;
    EXPECT_FALSE(MenuItem::check("Help", false, options).has_value());
}

TEST(MenuInstall, AFailingStepEndsInstallationWithItsError) {
    struct Case {
        std::string label;
        std::string fail_main;
        std::string fail_windows;
        std::string fail_help;
        // Calls recorded by the time installation stops, the failing one included: a failing
        // windows menu gives 2, and the help menu is not asked for.
        size_t calls;
    };
    const std::vector<Case> cases = {
        {"main menu", "no menu bar", "", "", 1},
        {"windows menu", "", "no windows menu", "", 2},
        {"help menu", "", "", "no help menu", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Menu menu = default_bar();
        RecordingInstaller installer;
        installer.fail_main = c.fail_main;
        installer.fail_windows = c.fail_windows;
        installer.fail_help = c.fail_help;
        const auto installed = detail::install_menu(menu, installer);
        ASSERT_FALSE(installed.has_value());
        // One of the three texts is set per case, so the sum is that text: for the windows menu,
        // "" + "no windows menu" + "".
        EXPECT_EQ(installed.error().message, c.fail_main + c.fail_windows + c.fail_help);
        EXPECT_EQ(installer.calls.size(), c.calls);
    }
}

}  // namespace
}  // namespace orrery
