// The menu model: standard items, mnemonic markers, identifiers, and the
// changes that menu commands make (insert, remove, find, text, enabled,
// checked, accelerator, icon).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "menu_printers.hpp"
#include "orrery/menu.hpp"

namespace orrery {
namespace {

using enum StandardItem;
using modifiers::command;
using modifiers::control;
using modifiers::option;
using modifiers::shift;

// Pins the menu model through its public calls. Items come from the MenuItem factories, go into a
// Menu, a MenuItems list or a submenu, and are then read back or changed in place. Calls that can
// be refused return a result, which a test either unwraps at once where the input is known to be
// good or checks for its error, often down to the exact message. Each test builds its own items,
// so the tests need no order among themselves.
KeyEquivalent key(char32_t c, uint32_t mask) { return KeyEquivalent{c, mask}; }

// Markers are read from left to right: a doubled ampersand yields one literal ampersand, and a
// single one vanishes. In "R&&&D" the first two become "&" and the third is dropped before the D,
// giving "R&D". "R&&D" gives the same, so the shown text cannot be turned back into the stored
// text.
TEST(MenuModel, MnemonicMarkersAreStripped) {
    struct Case {
        std::string_view stored;
        std::string_view shown;
    };
    // The rows include markers with nothing after them, which must vanish without a read past the
    // end, and a marker between two non-ASCII letters, which must come through unchanged.
    const Case cases[] = {
        {"", ""},
        {"Plain", "Plain"},
        {"&Copy", "Copy"},
        {"Cu&t", "Cut"},
        {"Select &All", "Select All"},
        {"Copy&", "Copy"},
        {"&", ""},
        {"&&", "&"},
        {"&&&", "&"},
        {"&&&&", "&&"},
        {"R&&D", "R&D"},
        {"R&&&D", "R&D"},
        {"&a&b&", "ab"},
        {"\u00C9&\u00E9", "\u00C9\u00E9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_mnemonic_markers(c.stored), c.shown) << "stored \"" << c.stored << "\"";
    }
}

// Every kind the layer knows, with its default title, action and key.
TEST(MenuModel, StandardItemsCarryTheirKindsTitleActionAndKey) {
    struct Case {
        StandardItem kind;
        std::string_view stored;
        std::string_view shown;
        std::string_view selector;
        std::optional<KeyEquivalent> key;
    };
    // Undo and Redo share the lower-case z and differ only in the mask: shift is a modifier bit
    // and does not turn the character into a capital. Stored and shown titles differ only in the
    // rows whose default title carries a marker.
    const Case cases[] = {
        {About, "About Demo", "About Demo", "", std::nullopt},
        {Services, "Services", "Services", "", std::nullopt},
        {Hide, "Hide Demo", "Hide Demo", "hide:", key(U'h', command)},
        {HideOthers, "Hide Others", "Hide Others",
         "hideOtherApplications:", key(U'h', option | command)},
        {Quit, "Quit Demo", "Quit Demo", "terminate:", key(U'q', command)},
        {CloseWindow, "C&lose Window", "Close Window", "performClose:", key(U'w', command)},
        {Undo, "Undo", "Undo", "undo:", key(U'z', command)},
        {Redo, "Redo", "Redo", "redo:", key(U'z', shift | command)},
        {Cut, "Cu&t", "Cut", "cut:", key(U'x', command)},
        {Copy, "&Copy", "Copy", "copy:", key(U'c', command)},
        {Paste, "&Paste", "Paste", "paste:", key(U'v', command)},
        {SelectAll, "Select &All", "Select All", "selectAll:", key(U'a', command)},
        {ToggleFullScreen, "Toggle Full Screen", "Toggle Full Screen",
         "toggleFullScreen:", key(U'f', control | command)},
        {Minimize, "&Minimize", "Minimize", "performMiniaturize:", key(U'm', command)},
        {Zoom, "Zoom", "Zoom", "performZoom:", std::nullopt},
        {Separator, "", "", "", std::nullopt},
        {ShowAll, "Show All", "Show All", "unhideAllApplications:", std::nullopt},
        {BringAllToFront, "Bring All to Front", "Bring All to Front",
         "arrangeInFront:", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shown));
        StandardItemOptions options;
        // The name must be set before the item is made, because the About, Hide and Quit titles
        // are built from it, as in "Quit Demo".
        options.app_name = "Demo";
        const MenuItem item = MenuItem::standard(c.kind, options);
        EXPECT_EQ(item.kind(), MenuItemKind::Standard);
        EXPECT_EQ(item.standard_item(), c.kind);
        EXPECT_EQ(item.text(), c.stored);
        EXPECT_EQ(item.shown_text(), c.shown);
        EXPECT_EQ(item.selector(), c.selector);
        EXPECT_EQ(item.key_equivalent(), c.key);
        EXPECT_TRUE(item.enabled());
    }
}

// Text and enabled apply to whatever kind is asked for, while selector and key stay those of the
// kind: a Copy item titled "Duplicate" still sends "copy:" on command-C.
TEST(MenuModel, StandardItemOptionsOverrideTitleAndEnabledButNotActionOrKey) {
    StandardItemOptions options;
    options.text = "&Duplicate";
    options.enabled = false;
    // The about details are filled in for a Copy item to show that it drops them. The same options
    // are passed to About further down, where the details must be kept.
    options.about.emplace();
    options.about->name = "ignored on Copy";
    const MenuItem copy = MenuItem::standard(Copy, options);
    EXPECT_EQ(copy.text(), "&Duplicate");
    EXPECT_EQ(copy.shown_text(), "Duplicate");
    EXPECT_FALSE(copy.enabled());
    EXPECT_EQ(copy.selector(), "copy:");
    EXPECT_EQ(copy.key_equivalent(), key(U'c', command));
    EXPECT_FALSE(copy.about_info().has_value());

    // A given title replaces the whole default, application name included.
    options.app_name = "Demo";
    EXPECT_EQ(MenuItem::standard(About, options).text(), "&Duplicate");
    EXPECT_EQ(MenuItem::standard(About, options).about_info()->name, "ignored on Copy");
    // A separator never has a title.
    EXPECT_EQ(MenuItem::standard(Separator, options).text(), "");
}

// Each round makes seven objects, so 2000 rounds must leave 14000 different identifiers in the
// set. A set drops duplicates, so a single repeat makes the final count too small.
TEST(MenuModel, AutomaticIdentifiersStayUniqueOverManyCreations) {
    std::set<std::string> ids;
    constexpr int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        // Each object is a temporary that is gone by the end of its statement. Identifiers must
        // therefore stay distinct even from those of objects that no longer exist.
        ids.insert(Menu().id());
        ids.insert(MenuItem::separator().id());
        ids.insert(MenuItem::standard(Copy).id());
        ids.insert(MenuItem::plain("p")->id());
        ids.insert(MenuItem::check("c", true)->id());
        ids.insert(MenuItem::with_icon("i", std::nullopt)->id());
        ids.insert(MenuItem::submenu("s", {})->id());
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(rounds) * 7);
    for (const std::string& id : ids) {
        // Automatic identifiers carry the prefix that callers may not use, so they cannot clash
        // with a given one. The two fixed submenu identifiers need their own checks below.
        ASSERT_TRUE(id.starts_with(menu_ids::reserved_prefix)) << id;
        ASSERT_NE(id, menu_ids::window_submenu);
        ASSERT_NE(id, menu_ids::help_submenu);
    }
}

TEST(MenuModel, ReservedSubmenusCarryTheirFixedIdentifiers) {
    const MenuItem window = MenuItem::window_submenu("Window", {});
    const MenuItem help = MenuItem::help_submenu("&Help", {});
    EXPECT_EQ(window.id(), menu_ids::window_submenu);
    EXPECT_EQ(help.id(), menu_ids::help_submenu);
    EXPECT_TRUE(window.is_submenu());
    EXPECT_EQ(help.shown_text(), "Help");
    EXPECT_NE(menu_ids::window_submenu, menu_ids::help_submenu);
}

// A given identifier must be non-empty and outside the reserved prefix, but it need not be unique:
// "save" is accepted for two items here.
TEST(MenuModel, GivenIdentifiersAreKeptUnlessEmptyOrReserved) {
    ItemOptions options;
    options.id = "save";
    EXPECT_EQ(MenuItem::plain("Save", options)->id(), "save");
    EXPECT_EQ(MenuItem::check("Bold", false, options)->id(), "save");
    SubmenuOptions submenu_options;
    submenu_options.id = "recent";
    EXPECT_EQ(MenuItem::submenu("Recent", {}, submenu_options)->id(), "recent");
    EXPECT_EQ(Menu::with_id("context")->id(), "context");

    struct Case {
        std::string id;
        std::string_view message;
    };
    const Case refused[] = {
        {"", "a menu identifier cannot be empty"},
        {"orrery:window-menu",
         "menu identifier \"orrery:window-menu\" uses the prefix \"orrery:\", which the "
         "framework keeps for its own"},
        {"orrery:7",
         "menu identifier \"orrery:7\" uses the prefix \"orrery:\", which the framework keeps "
         "for its own"},
    };
    // Every factory that takes an identifier must refuse the same values. The wording is compared
    // once, on the plain item, and the others are checked only for refusal.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.id);
        options.id = c.id;
        submenu_options.id = c.id;
        const auto plain = MenuItem::plain("x", options);
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(plain.error().message, c.message);
        EXPECT_FALSE(MenuItem::check("x", true, options).has_value());
        EXPECT_FALSE(MenuItem::with_icon("x", std::nullopt, options).has_value());
        EXPECT_FALSE(MenuItem::submenu("x", {}, submenu_options).has_value());
        EXPECT_FALSE(Menu::with_id(c.id).has_value());
    }
}

// The ids of `items`, in order.
std::vector<std::string> ids_of(const MenuItems& items) {
    std::vector<std::string> ids;
    for (const MenuItem& item : items) ids.push_back(item.id());
    return ids;
}

// Uses one string as both identifier and title, so a test can look an item up and recognise it by
// either. The result is unwrapped unchecked, so the identifier must not be empty or start with the
// reserved prefix.
MenuItem plain(std::string id) {
    ItemOptions options;
    options.id = id;
    return *MenuItem::plain(id, options);
}

// Positions count from 0 up to and including the current size. The first three calls give a, b, d;
// inserting at 2 puts "c" before "d", and inserting at 4, then the size, puts "e" last.
TEST(MenuModel, AppendPrependAndInsertPlaceItems) {
    Menu menu;
    menu.items().append(plain("b"));
    menu.items().prepend(plain("a"));
    menu.items().append(plain("d"));
    ASSERT_TRUE(menu.items().insert(plain("c"), 2).has_value());
    ASSERT_TRUE(menu.items().insert(plain("e"), 4).has_value());  // at the end
    ASSERT_TRUE(menu.items().insert(plain("first"), 0).has_value());
    EXPECT_EQ(ids_of(menu.items()), (std::vector<std::string>{"first", "a", "b", "c", "d", "e"}));
}

TEST(MenuModel, InsertOutOfRangeIsAnErrorAndKeepsTheItem) {
    MenuItems items;
    items.append(plain("a"));
    MenuItem late = plain("late");
    // The move is only an offer: insert must check the position before it takes the item. With one
    // item in the list, 0 and 1 are valid and 2 is refused.
    const auto inserted = items.insert(std::move(late), 2);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().message,
              "cannot insert a menu item at position 2 of a menu with 1 items");
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{"a"}));
    // The refused item is still whole and can go elsewhere.
    EXPECT_EQ(late.id(), "late");
    ASSERT_TRUE(items.insert(std::move(late), 1).has_value());
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{"a", "late"}));
}

TEST(MenuModel, RemoveByIdentifierOrPositionReturnsTheItem) {
    MenuItems items;
    for (const char* id : {"a", "b", "c", "d"}) items.append(plain(id));

    auto removed = items.remove("c");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->id(), "c");
    // Removing "c" has left a, b, d, so position 0 is "a". Later items move up to close the gap.
    removed = items.remove_at(0);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->id(), "a");
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{"b", "d"}));

    const auto unknown = items.remove("c");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "the menu holds no item \"c\"");
    // Removal needs an existing item, so a position equal to the size is refused here, although
    // insert accepts it.
    const auto beyond = items.remove_at(2);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().message,
              "cannot remove the menu item at position 2 of a menu with 2 items");
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{"b", "d"}));
}

// Removal by identifier does not look inside submenus, whereas find does. To take out a nested
// item, a caller has to go through the items of the submenu that holds it.
TEST(MenuModel, RemoveTakesOnlyDirectItems) {
    MenuItems items;
    std::vector<MenuItem> inner;
    inner.push_back(plain("nested"));
    SubmenuOptions options;
    options.id = "outer";
    items.append(*MenuItem::submenu("Outer", std::move(inner), options));
    EXPECT_FALSE(items.remove("nested").has_value());
    EXPECT_NE(items.find("nested"), nullptr);
}

// The tree is Top, holding Deep and a "twin", followed by a second "twin" at the top level. Deep
// holds "leaf".
TEST(MenuModel, FindSearchesTheWholeTreeDepthFirstAndChildOnlyDirectItems) {
    Menu menu;
    std::vector<MenuItem> deepest;
    deepest.push_back(plain("leaf"));
    std::vector<MenuItem> middle;
    SubmenuOptions deep_options;
    deep_options.id = "deep";
    middle.push_back(*MenuItem::submenu("Deep", std::move(deepest), deep_options));
    middle.push_back(plain("twin"));
    SubmenuOptions top_options;
    top_options.id = "top";
    menu.items().append(*MenuItem::submenu("Top", std::move(middle), top_options));
    menu.items().append(plain("twin"));

    ASSERT_NE(menu.items().find("leaf"), nullptr);
    EXPECT_EQ(menu.items().find("leaf")->text(), "leaf");
    // Submenus themselves can be found, not just the items inside them.
    EXPECT_EQ(menu.items().find("deep")->text(), "Deep");
    // A repeated given identifier finds the first in display order: the one
    // inside "Top", which comes before the bar's own "twin".
    EXPECT_EQ(menu.items().find("twin"), &(*menu.items()[0].items())[1]);
    EXPECT_EQ(menu.items().child("twin"), &menu.items()[1]);
    EXPECT_EQ(menu.items().child("leaf"), nullptr);
    EXPECT_EQ(menu.items().find("absent"), nullptr);

    // Found items can be changed in place.
    ASSERT_TRUE(menu.items().find("leaf")->set_text("Changed").has_value());
    // Reads the leaf again by position, through Top and Deep, to prove that find returned a
    // pointer to the stored item and not to a copy.
    EXPECT_EQ((*(*menu.items()[0].items())[0].items())[0].text(), "Changed");
}

TEST(MenuModel, TextAndEnabledChangeOnEveryItemButASeparatorHasNoText) {
    MenuItem item = *MenuItem::plain("&Open");
    EXPECT_EQ(item.shown_text(), "Open");
    ASSERT_TRUE(item.set_text("Open &Recent").has_value());
    // The stored text keeps its marker, and the shown text is worked out from it, so a change of
    // text must show up in both.
    EXPECT_EQ(item.text(), "Open &Recent");
    EXPECT_EQ(item.shown_text(), "Open Recent");
    item.set_enabled(false);
    EXPECT_FALSE(item.enabled());

    MenuItem submenu = *MenuItem::submenu("A", {});
    ASSERT_TRUE(submenu.set_text("B&&C").has_value());
    EXPECT_EQ(submenu.shown_text(), "B&C");

    MenuItem separator = MenuItem::separator();
    const auto refused = separator.set_text("line");
    ASSERT_FALSE(refused.has_value());
    // The message names the item by its automatic identifier, so the expected text is built from
    // the item itself.
    EXPECT_EQ(refused.error().message,
              "menu item \"" + separator.id() + "\" is a separator, which has no text");
    EXPECT_EQ(separator.text(), "");
}

TEST(MenuModel, CheckedStateBelongsToCheckItemsOnly) {
    MenuItem check = *MenuItem::check("Bold", true);
    EXPECT_EQ(check.kind(), MenuItemKind::Check);
    EXPECT_EQ(check.checked(), true);
    ASSERT_TRUE(check.set_checked(false).has_value());
    // An unchecked item is still a successful answer: the result holds false, which differs from
    // the error that a plain item gives below.
    EXPECT_EQ(check.checked(), false);

    MenuItem plain_item = *MenuItem::plain("Plain");
    // Reading and setting the state are refused with the same words, so one expected message
    // serves both.
    const std::string message =
        "menu item \"" + plain_item.id() + "\" is a plain item, which has no checked state";
    ASSERT_FALSE(plain_item.checked().has_value());
    EXPECT_EQ(plain_item.checked().error().message, message);
    EXPECT_EQ(plain_item.set_checked(true).error().message, message);
    EXPECT_FALSE(MenuItem::standard(Copy).checked().has_value());
}

TEST(MenuModel, AcceleratorsBelongToItemsOfTheApplicationsOwn) {
    const KeyEquivalent save = key(U's', command);
    ItemOptions options;
    options.accelerator = save;
    MenuItem plain_item = *MenuItem::plain("Save", options);
    EXPECT_EQ(plain_item.key_equivalent(), save);
    // A key equivalent may be a named key instead of a character, and its mask may be 0. Setting a
    // new one replaces the old, and std::nullopt clears it.
    ASSERT_TRUE(plain_item.set_accelerator(KeyEquivalent{NamedKey::F5, 0}).has_value());
    EXPECT_EQ(plain_item.key_equivalent(), (KeyEquivalent{NamedKey::F5, 0}));
    ASSERT_TRUE(plain_item.set_accelerator(std::nullopt).has_value());
    EXPECT_FALSE(plain_item.key_equivalent().has_value());

    MenuItem check = *MenuItem::check("Bold", false);
    MenuItem icon = *MenuItem::with_icon("Print", std::nullopt);
    EXPECT_TRUE(check.set_accelerator(save).has_value());
    EXPECT_TRUE(icon.set_accelerator(save).has_value());
    EXPECT_EQ(icon.key_equivalent(), save);

    MenuItem copy = MenuItem::standard(Copy);
    // Copy does have a key equivalent, but it comes from its kind and cannot be replaced. The
    // refusal must leave command-C in place.
    const auto refused = copy.set_accelerator(save);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "menu item \"" + copy.id() +
                                           "\" is a standard item, which has no accelerator of "
                                           "its own");
    EXPECT_EQ(copy.key_equivalent(), key(U'c', command));
    EXPECT_FALSE(MenuItem::submenu("S", {})->set_accelerator(save).has_value());
}

TEST(MenuModel, IconsBelongToIconItemsOnly) {
    const Image image = *Image::from_rgba(1, 1, std::vector<uint8_t>{1, 2, 3, 4});
    MenuItem icon = *MenuItem::with_icon("Print", image);
    EXPECT_EQ(icon.kind(), MenuItemKind::Icon);
    ASSERT_TRUE(icon.icon().has_value());
    // Comparing the data pointers shows that the item shares the pixels of the image it was given.
    // Equal bytes in a separate buffer would fail here.
    EXPECT_EQ(icon.icon()->rgba().data(), image.rgba().data());
    ASSERT_TRUE(icon.set_icon(std::nullopt).has_value());
    EXPECT_FALSE(icon.icon().has_value());

    MenuItem plain_item = *MenuItem::plain("Plain");
    const auto refused = plain_item.set_icon(image);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "menu item \"" + plain_item.id() + "\" is a plain item, which has no icon");
    EXPECT_FALSE(plain_item.icon().has_value());
}

TEST(MenuModel, OnlySubmenusHoldItems) {
    std::vector<MenuItem> inner;
    inner.push_back(MenuItem::standard(Copy));
    MenuItem submenu = *MenuItem::submenu("Edit", std::move(inner));
    // The pointer is null for items that cannot hold others, so callers must test it before use.
    ASSERT_NE(submenu.items(), nullptr);
    EXPECT_EQ(submenu.items()->size(), 1u);
    // Appending through the pointer changes the submenu itself, so its size goes from 1 to 2.
    submenu.items()->append(MenuItem::separator());
    EXPECT_EQ(submenu.items()->size(), 2u);
    EXPECT_EQ(MenuItem::standard(Copy).items(), nullptr);
    EXPECT_EQ(MenuItem::plain("p")->items(), nullptr);
}

}  // namespace
}  // namespace orrery
