/*
 * Implements menu items of all kinds with one class: a factory fixes the kind, and operations that
 * only some kinds support check it and return an error otherwise. Standard items take title,
 * shortcut and selector from one table; the other factories check the identifier an application
 * gives or use a reserved one. A submenu owns its items in a MenuItems list, so find recurses
 * through nested lists and moving an item takes along everything below it. MenuCopy duplicates an
 * item field by field and leaves its nested items out.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <utility>

#include "menu/copy.hpp"
#include "menu/ids.hpp"
#include "orrery/menu.hpp"

namespace orrery {

namespace {

using namespace modifiers;

// What a kind of standard item fixes in advance. Title and key are copied into an item when it is
// made, while the selector is looked up again on each call of MenuItem::selector.
struct StandardTraits {
    std::string_view title;     // the stored default title
    bool takes_app_name;        // the title is followed by the application name
    std::string_view selector;  // AppKit action, empty for none
    std::optional<KeyEquivalent> key;
};

KeyEquivalent key(char32_t c, uint32_t mask) { return KeyEquivalent{c, mask}; }

// Rows are found by position alone, so a change to the order of StandardItem needs the same change
// here, or kinds get the title and action of another. at() throws for a value past the last row.
// The table is static, so the returned reference stays valid.
const StandardTraits& traits(StandardItem item) {
    // In the order of StandardItem.
    static const std::array<StandardTraits, 18> table = {{
        {"About", true, "", std::nullopt},
        {"Services", false, "", std::nullopt},
        {"Hide", true, "hide:", key(U'h', command)},
        {"Hide Others", false, "hideOtherApplications:", key(U'h', option | command)},
        {"Quit", true, "terminate:", key(U'q', command)},
        {"C&lose Window", false, "performClose:", key(U'w', command)},
        {"Undo", false, "undo:", key(U'z', command)},
        {"Redo", false, "redo:", key(U'z', shift | command)},
        {"Cu&t", false, "cut:", key(U'x', command)},
        {"&Copy", false, "copy:", key(U'c', command)},
        {"&Paste", false, "paste:", key(U'v', command)},
        {"Select &All", false, "selectAll:", key(U'a', command)},
        {"Toggle Full Screen", false, "toggleFullScreen:", key(U'f', control | command)},
        {"&Minimize", false, "performMiniaturize:", key(U'm', command)},
        {"Zoom", false, "performZoom:", std::nullopt},
        {"", false, "", std::nullopt},
        {"Show All", false, "unhideAllApplications:", std::nullopt},
        {"Bring All to Front", false, "arrangeInFront:", std::nullopt},
    }};
    return table.at(static_cast<size_t>(item));
}

// `text` without Unicode White_Space at either end. An ill-formed sequence
// counts as a character that is not white space.
std::string_view trim_white_space(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        // U8_NEXT moves `next` past one character and makes c negative for an ill-formed sequence.
        // `begin` follows only when that character is white space.
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Stopping at `begin` makes text of nothing but white space give an empty view. For "  Notes "
    // begin is 2 and end becomes 7, so five bytes remain.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string_view kind_name(MenuItemKind kind) {
    switch (kind) {
        case MenuItemKind::Standard: return "standard";
        case MenuItemKind::Plain: return "plain";
        case MenuItemKind::Check: return "check";
        case MenuItemKind::Icon: return "icon";
        case MenuItemKind::Submenu: return "submenu";
    }
    // Needed for a value that matches no case, since running off the end of the function would be
    // undefined.
    return "unknown";
}

// `what` completes the sentence, as in: menu item "save" is a plain item, which has no checked
// state.
Error wrong_kind(const MenuItem& item, std::string_view what) {
    return Error{"menu item \"" + item.id() + "\" is a " + std::string(kind_name(item.kind())) +
                 " item, which has no " + std::string(what)};
}

}  // namespace

// Drops a single `&` and turns a pair into one: "C&lose" becomes "Close" and "A && B" becomes "A &
// B". An unpaired `&` at the end is dropped too. Working on bytes is enough, because `&` cannot
// occur inside a longer UTF-8 sequence.
std::string strip_mnemonic_markers(std::string_view title) {
    std::string shown;
    shown.reserve(title.size());
    for (size_t i = 0; i < title.size(); ++i) {
        if (title[i] != '&') {
            shown.push_back(title[i]);
        } else if (i + 1 < title.size() && title[i + 1] == '&') {
            shown.push_back('&');
            // Skipping the second `&` keeps pairs apart; without this "&&&&" would give three
            // instead of two.
            ++i;
        }
    }
    return shown;
}

// --- MenuItems ------------------------------------------------------------------

MenuItems::MenuItems() = default;
MenuItems::MenuItems(std::vector<MenuItem> items) : items_(std::move(items)) {}
// Defined here, where MenuItem is complete: an item holds a MenuItems by value and MenuItems holds
// a vector of items, so one of the two classes has to be declared before the other is known.
MenuItems::MenuItems(MenuItems&&) noexcept = default;
MenuItems& MenuItems::operator=(MenuItems&&) noexcept = default;
MenuItems::~MenuItems() = default;

size_t MenuItems::size() const { return items_.size(); }
bool MenuItems::empty() const { return items_.empty(); }
// The index is not checked and must be below size().
const MenuItem& MenuItems::operator[](size_t index) const { return items_[index]; }
MenuItem& MenuItems::operator[](size_t index) { return items_[index]; }
std::vector<MenuItem>::const_iterator MenuItems::begin() const { return items_.begin(); }
std::vector<MenuItem>::const_iterator MenuItems::end() const { return items_.end(); }
std::vector<MenuItem>::iterator MenuItems::begin() { return items_.begin(); }
std::vector<MenuItem>::iterator MenuItems::end() { return items_.end(); }

// Growing the vector can move the items, so pointers from child and find, and iterators, must not
// be kept across this call.
void MenuItems::append(MenuItem item) { items_.push_back(std::move(item)); }

void MenuItems::prepend(MenuItem item) { items_.insert(items_.begin(), std::move(item)); }

// The item is moved from only after the check, so a refused item stays intact with the caller. An
// index equal to the size is valid and appends.
std::expected<void, Error> MenuItems::insert(MenuItem&& item, size_t index) {
    if (index > items_.size()) {
        return std::unexpected(Error{"cannot insert a menu item at position " +
                                     std::to_string(index) + " of a menu with " +
                                     std::to_string(items_.size()) + " items"});
    }
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return {};
}

// Looks at direct items only and takes the first match; an item inside a submenu has to be removed
// through that submenu's own list.
std::expected<MenuItem, Error> MenuItems::remove(std::string_view id) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (it->id() == id) {
            // Moved out before erase, which destroys the element or overwrites it with its
            // successor. erase also invalidates `it`, so the function returns at once.
            MenuItem removed = std::move(*it);
            items_.erase(it);
            return removed;
        }
    }
    return std::unexpected(Error{"the menu holds no item \"" + std::string(id) + "\""});
}

std::expected<MenuItem, Error> MenuItems::remove_at(size_t index) {
    // Unlike insert, an index equal to the size is refused, because no item stands there. This
    // covers the empty list as well.
    if (index >= items_.size()) {
        return std::unexpected(Error{"cannot remove the menu item at position " +
                                     std::to_string(index) + " of a menu with " +
                                     std::to_string(items_.size()) + " items"});
    }
    MenuItem removed = std::move(items_[index]);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return removed;
}

const MenuItem* MenuItems::child(std::string_view id) const {
    for (const MenuItem& item : items_) {
        if (item.id() == id) return &item;
    }
    return nullptr;
}

MenuItem* MenuItems::child(std::string_view id) {
    // Reuses the const search. Casting const away is allowed because this overload is called on a
    // list that is not const.
    return const_cast<MenuItem*>(std::as_const(*this).child(id));
}

// Searches depth first: an item comes before its own items, and those come before its next
// sibling. With duplicate identifiers a match nested in the first submenu therefore wins over a
// later direct item.
const MenuItem* MenuItems::find(std::string_view id) const {
    for (const MenuItem& item : items_) {
        if (item.id() == id) return &item;
        // items() is null for an item that is not a submenu, which ends the recursion.
        if (const MenuItems* below = item.items()) {
            if (const MenuItem* found = below->find(id)) return found;
        }
    }
    return nullptr;
}

MenuItem* MenuItems::find(std::string_view id) {
    return const_cast<MenuItem*>(std::as_const(*this).find(id));
}

// --- MenuItem ---------------------------------------------------------------------

MenuItem::MenuItem(MenuItemKind kind, std::string id, std::string text, bool enabled)
    : kind_(kind), id_(std::move(id)), text_(std::move(text)), enabled_(enabled) {}

MenuItem::MenuItem(MenuItem&&) noexcept = default;
MenuItem& MenuItem::operator=(MenuItem&&) noexcept = default;
MenuItem::~MenuItem() = default;

// A given text is used as it stands, and the application name is then ignored. Otherwise the name
// follows the stored title for kinds that take one: Hide with " Notes " becomes "Hide Notes". The
// identifier is always automatic, so nothing can be refused and no error type is needed.
MenuItem MenuItem::standard(StandardItem item, StandardItemOptions options) {
    const StandardTraits& kind = traits(item);
    std::string text;
    if (options.text) {
        text = std::move(*options.text);
    } else {
        text = kind.title;
        // A view into `options`, which outlives it. A blank name trims to nothing, and the title
        // then stays "Quit" without a trailing space.
        const std::string_view name =
            kind.takes_app_name && options.app_name ? trim_white_space(*options.app_name) : "";
        if (!name.empty()) {
            text += ' ';
            text += name;
        }
    }
    // Discards even a text given in the options; set_text refuses separators too, so a separator
    // stays without text.
    if (item == StandardItem::Separator) {
        text.clear();
    }
    MenuItem made(MenuItemKind::Standard, detail::next_menu_id(), std::move(text), options.enabled);
    made.standard_ = item;
    made.key_ = kind.key;
    // About information given for another kind is dropped.
    if (item == StandardItem::About) {
        made.about_ = std::move(options.about);
    }
    return made;
}

MenuItem MenuItem::separator() { return standard(StandardItem::Separator); }

// check and with_icon build on this function, so the rules for identifiers and accelerators are
// the same for all three kinds.
std::expected<MenuItem, Error> MenuItem::plain(std::string text, ItemOptions options) {
    auto id = detail::menu_id_or_automatic(std::move(options.id));
    if (!id) return std::unexpected(id.error());
    MenuItem made(MenuItemKind::Plain, std::move(*id), std::move(text), options.enabled);
    made.key_ = options.accelerator;
    return made;
}

std::expected<MenuItem, Error> MenuItem::check(std::string text, bool checked,
                                               ItemOptions options) {
    auto made = plain(std::move(text), std::move(options));
    if (!made) return made;
    // The kind has to change along with the state: checked and set_checked refuse an item that is
    // still plain.
    made->kind_ = MenuItemKind::Check;
    made->checked_ = checked;
    return made;
}

std::expected<MenuItem, Error> MenuItem::with_icon(std::string text, std::optional<Image> icon,
                                                   ItemOptions options) {
    auto made = plain(std::move(text), std::move(options));
    if (!made) return made;
    // The kind is Icon even when no icon is given, so set_icon can supply one later.
    made->kind_ = MenuItemKind::Icon;
    made->icon_ = std::move(icon);
    return made;
}

std::expected<MenuItem, Error> MenuItem::submenu(std::string text, std::vector<MenuItem> items,
                                                 SubmenuOptions options) {
    auto id = detail::menu_id_or_automatic(std::move(options.id));
    if (!id) return std::unexpected(id.error());
    MenuItem made(MenuItemKind::Submenu, std::move(*id), std::move(text), options.enabled);
    made.items_ = MenuItems(std::move(items));
    return made;
}

// The identifier is fixed and not checked, so this cannot fail as submenu can. If a bar holds two
// such items, install_menu designates the first.
MenuItem MenuItem::window_submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem made(MenuItemKind::Submenu, std::string(menu_ids::window_submenu), std::move(text),
                  true);
    made.items_ = MenuItems(std::move(items));
    return made;
}

// Works like window_submenu, with the identifier that install_menu looks up for the help menu.
MenuItem MenuItem::help_submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem made(MenuItemKind::Submenu, std::string(menu_ids::help_submenu), std::move(text),
                  true);
    made.items_ = MenuItems(std::move(items));
    return made;
}

std::string MenuItem::shown_text() const { return strip_mnemonic_markers(text_); }

// Standard items other than separators can be renamed. Markers in the text are stored and left out
// only by shown_text.
std::expected<void, Error> MenuItem::set_text(std::string text) {
    if (is_separator()) {
        return std::unexpected(
            Error{"menu item \"" + id_ + "\" is a separator, which has no text"});
    }
    text_ = std::move(text);
    return {};
}

// Another kind gives an error rather than false, so "not checked" and "cannot be checked" stay
// distinct.
std::expected<bool, Error> MenuItem::checked() const {
    if (kind_ != MenuItemKind::Check) return std::unexpected(wrong_kind(*this, "checked state"));
    return checked_;
}

std::expected<void, Error> MenuItem::set_checked(bool checked) {
    if (kind_ != MenuItemKind::Check) return std::unexpected(wrong_kind(*this, "checked state"));
    checked_ = checked;
    return {};
}

std::expected<void, Error> MenuItem::set_accelerator(std::optional<KeyEquivalent> accelerator) {
    // A standard item keeps the key from its table row, and a submenu has none. For the three
    // kinds here std::nullopt removes the accelerator.
    if (kind_ != MenuItemKind::Plain && kind_ != MenuItemKind::Check &&
        kind_ != MenuItemKind::Icon) {
        return std::unexpected(wrong_kind(*this, "accelerator of its own"));
    }
    key_ = accelerator;
    return {};
}

std::expected<void, Error> MenuItem::set_icon(std::optional<Image> icon) {
    if (kind_ != MenuItemKind::Icon) return std::unexpected(wrong_kind(*this, "icon"));
    icon_ = std::move(icon);
    return {};
}

// Empty for items that are not standard, and for About, Services and separators, whose rows name
// no action. The view refers to a string literal, so it may outlive the item.
std::string_view MenuItem::selector() const {
    return standard_ ? traits(*standard_).selector : std::string_view{};
}

// Null means the item cannot hold others; a submenu without items gives an empty list instead.
const MenuItems* MenuItem::items() const {
    return kind_ == MenuItemKind::Submenu ? &items_ : nullptr;
}

MenuItems* MenuItem::items() { return kind_ == MenuItemKind::Submenu ? &items_ : nullptr; }

// --- Menu ---------------------------------------------------------------------------

Menu::Menu() : id_(detail::next_menu_id()) {}

std::expected<Menu, Error> Menu::with_id(std::string id) {
    // The argument always counts as given, so an empty string is an error here and does not lead
    // to an automatic identifier.
    auto checked = detail::menu_id_or_automatic(std::move(id));
    if (!checked) return std::unexpected(checked.error());
    return Menu(std::move(*checked));
}

}  // namespace orrery

namespace orrery::detail {

// A field added to MenuItem must be added here as well, or copies lose it. As the kind is copied,
// the copy of a submenu has an empty list ready to be filled.
MenuItem MenuCopy::copy_without_items(const MenuItem& item) {
    MenuItem copy(item.kind_, item.id_, item.text_, item.enabled_);
    copy.standard_ = item.standard_;
    copy.checked_ = item.checked_;
    copy.key_ = item.key_;
    copy.icon_ = item.icon_;
    copy.about_ = item.about_;
    return copy;
}

// Bypasses the check in Menu::with_id, which refuses the framework's prefix.
Menu MenuCopy::menu_with_id(std::string id) { return Menu(std::move(id)); }

}  // namespace orrery::detail
