// The default application menu: the whole tree against a written table, the
// application name in three titles, and the About panel information.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "menu/default_menu.hpp"
#include "menu_printers.hpp"
#include "orrery/menu.hpp"

namespace orrery {
namespace {

using enum StandardItem;
using modifiers::command;
using modifiers::control;
using modifiers::option;
using modifiers::shift;

// The version must be valid semantic version text, because the parse result is dereferenced at
// once. Fields not set here keep their defaults.
PackageInfo package(std::string name = "Example App", std::string_view version = "0.1.0") {
    PackageInfo info;
    info.name = std::move(name);
    info.version = *SemVer::parse(version);
    return info;
}

// The package is named "Example App" while the platform reports "Example". Keeping the two apart
// shows which one each title uses: the first submenu takes the package name, and About, Hide and
// Quit take the reported name. Passing nullopt stands for a platform that reports no name.
Menu build(const BundleConfig& bundle = {}, std::optional<std::string> app_name = "Example") {
    return detail::default_menu(package(), bundle, app_name);
}

// The stored text keeps its & markers and the shown text has them removed, as in "Cu&t" and "Cut".
// An empty selector or an absent key means the item must have none, not that the check is skipped.
struct ExpectedItem {
    StandardItem kind;
    std::string_view stored;
    std::string_view shown;
    std::string_view selector;
    std::optional<KeyEquivalent> key;
};

struct ExpectedSubmenu {
    std::string_view title;
    std::optional<std::string_view> reserved_id;  // absent: an automatic identifier
    std::vector<ExpectedItem> items;
};

KeyEquivalent key(char32_t c, uint32_t mask) { return KeyEquivalent{c, mask}; }

const ExpectedItem separator{Separator, "", "", "", std::nullopt};
// Used in both the File and the Window submenu. The two items match in everything but their
// identifiers, which must still differ.
const ExpectedItem close_window{CloseWindow, "C&lose Window", "Close Window",
                                "performClose:", key(U'w', command)};

// Order matters, since the test compares submenus and items by index. The shared items above are
// copied in during static initialisation, which follows the order of definition within a file, so
// they must stay above this table.
const std::vector<ExpectedSubmenu> default_tree = {
    {"Example App",
     std::nullopt,
     {
         {About, "About Example", "About Example", "", std::nullopt},
         separator,
         {Services, "Services", "Services", "", std::nullopt},
         separator,
         {Hide, "Hide Example", "Hide Example", "hide:", key(U'h', command)},
         {HideOthers, "Hide Others", "Hide Others",
          "hideOtherApplications:", key(U'h', option | command)},
         separator,
         {Quit, "Quit Example", "Quit Example", "terminate:", key(U'q', command)},
     }},
    {"File", std::nullopt, {close_window}},
    {"Edit",
     std::nullopt,
     {
         {Undo, "Undo", "Undo", "undo:", key(U'z', command)},
         {Redo, "Redo", "Redo", "redo:", key(U'z', shift | command)},
         separator,
         {Cut, "Cu&t", "Cut", "cut:", key(U'x', command)},
         {Copy, "&Copy", "Copy", "copy:", key(U'c', command)},
         {Paste, "&Paste", "Paste", "paste:", key(U'v', command)},
         {SelectAll, "Select &All", "Select All", "selectAll:", key(U'a', command)},
     }},
    {"View",
     std::nullopt,
     {
         {ToggleFullScreen, "Toggle Full Screen", "Toggle Full Screen",
          "toggleFullScreen:", key(U'f', control | command)},
     }},
    {"Window",
     menu_ids::window_submenu,
     {
         {Minimize, "&Minimize", "Minimize", "performMiniaturize:", key(U'm', command)},
         {Zoom, "Zoom", "Zoom", "performZoom:", std::nullopt},
         separator,
         close_window,
     }},
    {"Help", menu_ids::help_submenu, {}},
};

// Accepts the reserved prefix followed by one or more decimal digits and nothing else: the prefix
// with "12" passes, while the prefix alone or with "1a" does not.
bool is_automatic_id(const std::string& id) {
    // Checked first because substr throws when the identifier is shorter than the prefix.
    if (!id.starts_with(menu_ids::reserved_prefix)) return false;
    const std::string number = id.substr(menu_ids::reserved_prefix.size());
    // The empty check is needed on its own, as find_first_not_of also returns npos for an empty
    // string.
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

TEST(DefaultMenu, WholeTreeMatchesTheTable) {
    const Menu menu = build();
    EXPECT_TRUE(is_automatic_id(menu.id())) << menu.id();
    // Collects the identifiers of the menu, its submenus and their items, so a repeat is caught
    // across levels and not just among neighbours.
    std::set<std::string> ids{menu.id()};

    // A size mismatch ends the test here, because the loop indexes both sequences with the same
    // counter.
    ASSERT_EQ(menu.items().size(), default_tree.size());
    for (size_t s = 0; s < default_tree.size(); ++s) {
        const ExpectedSubmenu& expected = default_tree[s];
        const MenuItem& submenu = menu.items()[s];
        SCOPED_TRACE("submenu " + std::string(expected.title));
        EXPECT_EQ(submenu.kind(), MenuItemKind::Submenu);
        EXPECT_EQ(submenu.text(), expected.title);
        EXPECT_EQ(submenu.shown_text(), expected.title);
        EXPECT_TRUE(submenu.enabled());
        EXPECT_EQ(submenu.selector(), "");
        EXPECT_FALSE(submenu.key_equivalent().has_value());
        if (expected.reserved_id) {
            EXPECT_EQ(submenu.id(), *expected.reserved_id);
        } else {
            EXPECT_TRUE(is_automatic_id(submenu.id())) << submenu.id();
        }
        // insert reports false in second when the identifier is already in the set.
        EXPECT_TRUE(ids.insert(submenu.id()).second) << "repeated id " << submenu.id();

        // A submenu has a list even when it is empty, as Help does; a null list is what the
        // standard items below are expected to return.
        ASSERT_NE(submenu.items(), nullptr);
        const MenuItems& items = *submenu.items();
        ASSERT_EQ(items.size(), expected.items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const ExpectedItem& want = expected.items[i];
            const MenuItem& item = items[i];
            SCOPED_TRACE("item " + std::to_string(i) + " " + std::string(want.shown));
            EXPECT_EQ(item.kind(), MenuItemKind::Standard);
            EXPECT_EQ(item.standard_item(), want.kind);
            EXPECT_EQ(item.is_separator(), want.kind == Separator);
            EXPECT_EQ(item.text(), want.stored);
            EXPECT_EQ(item.shown_text(), want.shown);
            EXPECT_EQ(item.selector(), want.selector);
            EXPECT_EQ(item.key_equivalent(), want.key);
            EXPECT_TRUE(item.enabled());
            EXPECT_EQ(item.items(), nullptr);
            // About is the one kind that carries panel information, so the check works both ways:
            // present on About, absent elsewhere. Separators go through these checks too and need
            // an identifier of their own.
            EXPECT_EQ(item.about_info().has_value(), want.kind == About);
            EXPECT_TRUE(is_automatic_id(item.id())) << item.id();
            EXPECT_TRUE(ids.insert(item.id()).second) << "repeated id " << item.id();
        }
    }
}

// Automatic identifiers must be fresh for each menu built in the process, while the Window and
// Help submenus keep fixed ones.
TEST(DefaultMenu, TwoBuildsShareNoIdentifierButTheReservedOnes) {
    const Menu first = build();
    const Menu second = build();
    EXPECT_NE(first.id(), second.id());
    for (size_t s = 0; s < first.items().size(); ++s) {
        const MenuItem& a = first.items()[s];
        const MenuItem& b = second.items()[s];
        const bool reserved =
            a.id() == menu_ids::window_submenu || a.id() == menu_ids::help_submenu;
        // Compares two booleans, so it fails both when a reserved identifier changes between
        // builds and when an automatic one is reused.
        EXPECT_EQ(a.id() == b.id(), reserved) << a.id();
        for (size_t i = 0; i < a.items()->size(); ++i) {
            EXPECT_NE((*a.items())[i].id(), (*b.items())[i].id());
        }
    }
}

// The titles of About, Hide and Quit, from the name the platform reports.
TEST(DefaultMenu, ApplicationNameIsTrimmedAndStrippedInThreeTitles) {
    // The suffixes include the space before the name. An absent or blank name must give plain
    // "About", with no space left at the end.
    struct Case {
        std::optional<std::string> name;
        std::string_view stored_suffix;  // after "About", "Hide" or "Quit"
        std::string_view shown_suffix;
    };
    // Trimming covers Unicode white space such as U+00A0 and U+3000 but not the zero-width space
    // U+200B, and inner spaces stay. In the shown text a doubled & becomes one and a single & is
    // dropped: in "R&&&D" the first two give & and the third goes, leaving "R&D".
    const Case cases[] = {
        {std::nullopt, "", ""},
        {"", "", ""},
        {" \t\n\r\v\f", "", ""},
        {"Example", " Example", " Example"},
        {"  Example\t", " Example", " Example"},
        {"My  App", " My  App", " My  App"},
        {"\u00A0Example\u3000", " Example", " Example"},
        {"\u2028\u0085\u1680\u2000Example\u200A\u202F\u205F\u2029", " Example", " Example"},
        {"\u200BExample\u200B", " \u200BExample\u200B", " \u200BExample\u200B"},
        {"\u00A0\u3000", "", ""},
        {"R&D", " R&D", " RD"},
        {"R&&D", " R&&D", " R&D"},
        {"Example&", " Example&", " Example"},
        {"R&&&D", " R&&&D", " R&D"},
        {"&&", " &&", " &"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? "name \"" + *c.name + "\"" : "no name");
        const Menu menu = build({}, c.name);
        const MenuItems& app = *menu.items()[0].items();
        // The positions follow the application submenu in default_tree, separators counted: About
        // is 0, Hide is 4 and Quit is 7. Adding or moving an item there means changing these. The
        // pointers refer into menu, which lives until the end of the loop body.
        const std::pair<const MenuItem*, std::string_view> titled[] = {
            {&app[0], "About"}, {&app[4], "Hide"}, {&app[7], "Quit"}};
        for (const auto& [item, word] : titled) {
            EXPECT_EQ(item->text(), std::string(word) + std::string(c.stored_suffix));
            EXPECT_EQ(item->shown_text(), std::string(word) + std::string(c.shown_suffix));
        }
    }
}

// Markers are stripped only from the shown title: "&&" turns into "&" and the marker before
// "Tools" disappears. The stored title and the name in the About information keep the product name
// exactly as given.
TEST(DefaultMenu, ProductNameTitlesTheApplicationSubmenuWithMarkersStripped) {
    const Menu menu = detail::default_menu(package("R&&D &Tools"), {}, "Tools");
    EXPECT_EQ(menu.items()[0].text(), "R&&D &Tools");
    EXPECT_EQ(menu.items()[0].shown_text(), "R&D Tools");
    const AboutInfo& about = *menu.items()[0].items()->begin()->about_info();
    EXPECT_EQ(about.name, "R&&D &Tools");
}

// The publisher becomes a list of authors with one entry. Without a publisher the list is absent,
// not empty.
TEST(DefaultMenu, AboutInformationCarriesNameVersionAndOptionalPublisherAndCopyright) {
    struct Case {
        std::string_view label;
        std::optional<std::string> publisher;
        std::optional<std::string> copyright;
        std::optional<std::vector<std::string>> authors;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"publisher only", "Example Ltd", std::nullopt, std::vector<std::string>{"Example Ltd"}},
        {"copyright only", std::nullopt, "(c) 2026 Example", std::nullopt},
        {"both", "Example Ltd", "(c) 2026 Example", std::vector<std::string>{"Example Ltd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BundleConfig bundle;
        bundle.publisher = c.publisher;
        bundle.copyright = c.copyright;
        // The version has a pre-release and a build part, so the comparison below shows that the
        // full text reaches the panel and not just the three numbers.
        const Menu menu =
            detail::default_menu(package("Example App", "2.10.3-rc.1+build.7"), bundle, "Example");
        const MenuItem& about_item = (*menu.items()[0].items())[0];
        // Both assertions guard the dereference after them: the first item must be About and must
        // carry its information.
        ASSERT_EQ(about_item.standard_item(), About);
        ASSERT_TRUE(about_item.about_info().has_value());
        const AboutInfo& about = *about_item.about_info();
        EXPECT_EQ(about.name, "Example App");
        EXPECT_EQ(about.version, "2.10.3-rc.1+build.7");
        EXPECT_EQ(about.short_version, std::nullopt);
        EXPECT_EQ(about.authors, c.authors);
        EXPECT_EQ(about.comments, std::nullopt);
        EXPECT_EQ(about.copyright, c.copyright);
        EXPECT_EQ(about.license, std::nullopt);
        EXPECT_EQ(about.website, std::nullopt);
        EXPECT_EQ(about.website_label, std::nullopt);
        EXPECT_EQ(about.credits, std::nullopt);
        EXPECT_FALSE(about.icon.has_value());
    }
}

}  // namespace
}  // namespace orrery
