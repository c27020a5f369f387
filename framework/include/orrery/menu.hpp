// The application menu model: a menu bar of items, where an item is a
// standard item (copy, quit, close window and the like, whose work the
// platform does), an item of the application's own (plain, check or icon
// item), or a submenu holding more items. The model is a tree of plain values
// with stable identifiers and no toolkit objects; the platform backend
// installs a menu bar for the whole application.
//
// Menus and items are move-only: each carries its identifier, and a copy
// would carry the same one twice.
//
// An item is shown with exactly the enabled state set here, whether or not
// anything can handle its action at the time (on macOS, menus are drawn with
// automatic enabling off).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orrery/config.hpp"
#include "orrery/error.hpp"

namespace orrery {

namespace detail {
struct MenuCopy;
}  // namespace detail

// --- Identifiers ------------------------------------------------------------

// Every menu, submenu and item has an identifier. The framework's own all
// start with "orrery:": two fixed ones for the submenus that are designated
// as the windows menu and the help menu, and automatic ones ("orrery:" and a
// decimal number), unique within the process, for everything else. An
// identifier given by the application must be non-empty and must not use the
// "orrery:" prefix, so it never collides with the framework's.
namespace menu_ids {
inline constexpr std::string_view reserved_prefix = "orrery:";
inline constexpr std::string_view window_submenu = "orrery:window-menu";
inline constexpr std::string_view help_submenu = "orrery:help-menu";
}  // namespace menu_ids

// --- Key equivalents ----------------------------------------------------------

// Modifier bits of a key equivalent, with AppKit's values for its modifier
// flags. Command is the key that keyboards of other systems call Super, Meta
// or the Windows key; Option is the one they call Alt.
namespace modifiers {
inline constexpr uint32_t shift = 1u << 17;
inline constexpr uint32_t control = 1u << 18;
inline constexpr uint32_t option = 1u << 19;
inline constexpr uint32_t command = 1u << 20;
}  // namespace modifiers

// Keys that are not written as one character.
enum class NamedKey : uint8_t {
    Space,
    Tab,
    Enter,
    Escape,
    Backspace,  // the key that deletes backwards
    Delete,     // the key that deletes forwards
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
    F1,  // F1 to F24 follow one another in order
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20,
    F21,
    F22,
    F23,
    F24,
};

// The key's canonical name: "Space", "PageUp", "F5".
std::string_view named_key_name(NamedKey key);

// A key written as one character: a lowercase ASCII letter, a digit or an
// ASCII punctuation character ('+' included); or a named key.
using Key = std::variant<char32_t, NamedKey>;

struct KeyEquivalent {
    Key key;
    uint32_t modifiers = 0;  // bits of `modifiers`

    friend bool operator==(const KeyEquivalent&, const KeyEquivalent&) = default;
};

// Decides what "CmdOrCtrl" means in an accelerator.
enum class MenuPlatform { MacOS, Other };

constexpr MenuPlatform current_menu_platform() {
#if defined(__APPLE__)
    return MenuPlatform::MacOS;
#else
    return MenuPlatform::Other;
#endif
}

// Parses an accelerator such as "CmdOrCtrl+Shift+Q", "F5" or "Shift+Plus":
//
//   accelerator = *(modifier "+") key
//   modifier    = "Command" / "Cmd"                    ; Command
//               / "Control" / "Ctrl"                   ; Control
//               / "CommandOrControl" / "CmdOrCtrl"     ; Command on macOS, Control elsewhere
//               / "Alt" / "Option"                     ; Option
//               / "Shift"                              ; Shift
//               / "Super" / "Meta"                     ; Command
//   key         = letter / digit / punctuation         ; one ASCII character, not "+"
//               / "Plus"                               ; the "+" key
//               / "F1" ... "F24"
//               / "Space" / "Tab" / "Enter" / "Return" / "Escape" / "Esc"
//               / "Backspace" / "Delete" / "Insert" / "Home" / "End"
//               / "PageUp" / "PageDown" / "Up" / "Down" / "Left" / "Right"
//
// Names are matched without regard to case and letters are stored in
// lowercase ("Ctrl+Q" and "ctrl+q" are the same). There is no space around
// "+". Exactly one key, after every modifier; two modifiers that mean the same
// key on `platform` ("Cmd+Super", or "CmdOrCtrl+Ctrl" outside macOS) are an
// error. An error quotes the accelerator and names the part that did not
// parse.
std::expected<KeyEquivalent, Error> parse_accelerator(
    std::string_view text, MenuPlatform platform = current_menu_platform());

// --- Titles -------------------------------------------------------------------

// The title as shown: a stored title may mark its mnemonic character with
// "&" ("Cu&t"); "&&" shows as one "&" and every other "&" is dropped.
std::string strip_mnemonic_markers(std::string_view title);

// --- Standard items -------------------------------------------------------------

// The items whose work the platform does. Separator is a plain separator
// line; ShowAll and BringAllToFront are known but the default menu does not
// use them.
enum class StandardItem : uint8_t {
    About,
    Services,
    Hide,
    HideOthers,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    ToggleFullScreen,
    Minimize,
    Zoom,
    Separator,
    ShowAll,
    BringAllToFront,
};

// What the About panel shows, each field optional. On macOS the panel shows
// name, version, short version, copyright, credits (as attributed text) and
// icon; the other fields are kept for platforms that show them.
struct AboutInfo {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> credits;
    std::optional<Image> icon;
};

struct StandardItemOptions {
    // The stored title; absent: the kind's default title.
    std::optional<std::string> text;
    // The running application's name as the platform reports it, for the
    // default titles of About, Hide and Quit ("About " + name). White space
    // (Unicode White_Space) is trimmed from both ends; when it is absent or
    // trims to nothing the title is just "About", "Hide" or "Quit".
    std::optional<std::string> app_name;
    // For About: what its panel shows.
    std::optional<AboutInfo> about;
    bool enabled = true;
};

// --- Items of the application's own -----------------------------------------------

struct ItemOptions {
    std::optional<std::string> id;  // absent: an automatic identifier
    bool enabled = true;
    std::optional<KeyEquivalent> accelerator;
};

struct SubmenuOptions {
    std::optional<std::string> id;  // absent: an automatic identifier
    bool enabled = true;
};

// --- The tree ---------------------------------------------------------------------

class MenuItem;

// The ordered items of a menu bar or a submenu.
class MenuItems {
  public:
    MenuItems();
    explicit MenuItems(std::vector<MenuItem> items);
    MenuItems(MenuItems&&) noexcept;
    MenuItems& operator=(MenuItems&&) noexcept;
    ~MenuItems();

    size_t size() const;
    bool empty() const;
    const MenuItem& operator[](size_t index) const;
    MenuItem& operator[](size_t index);
    std::vector<MenuItem>::const_iterator begin() const;
    std::vector<MenuItem>::const_iterator end() const;
    std::vector<MenuItem>::iterator begin();
    std::vector<MenuItem>::iterator end();

    void append(MenuItem item);
    void prepend(MenuItem item);
    // Inserts at `index` (0 to size(), size() appends). Out of range is an
    // error, and `item` is then left untouched.
    std::expected<void, Error> insert(MenuItem&& item, size_t index);
    // Takes out the direct item with identifier `id`.
    std::expected<MenuItem, Error> remove(std::string_view id);
    std::expected<MenuItem, Error> remove_at(size_t index);

    // The direct item with identifier `id`, or null.
    const MenuItem* child(std::string_view id) const;
    MenuItem* child(std::string_view id);
    // The first item with identifier `id` in this list or any submenu below
    // it, depth first in display order, or null.
    const MenuItem* find(std::string_view id) const;
    MenuItem* find(std::string_view id);

  private:
    std::vector<MenuItem> items_;
};

enum class MenuItemKind : uint8_t { Standard, Plain, Check, Icon, Submenu };

// One item. Every factory gives the item a new automatic identifier unless
// the options name one; a named identifier that is empty or uses the
// reserved prefix is refused. Titles are stored as given.
class MenuItem {
  public:
    static MenuItem standard(StandardItem item, StandardItemOptions options = {});
    static MenuItem separator();
    static std::expected<MenuItem, Error> plain(std::string text, ItemOptions options = {});
    static std::expected<MenuItem, Error> check(std::string text, bool checked,
                                                ItemOptions options = {});
    static std::expected<MenuItem, Error> with_icon(std::string text, std::optional<Image> icon,
                                                    ItemOptions options = {});
    static std::expected<MenuItem, Error> submenu(std::string text, std::vector<MenuItem> items,
                                                  SubmenuOptions options = {});
    // Submenus with the reserved identifiers that installation designates as
    // the windows menu and the help menu.
    static MenuItem window_submenu(std::string text, std::vector<MenuItem> items);
    static MenuItem help_submenu(std::string text, std::vector<MenuItem> items);

    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;
    MenuItem(MenuItem&&) noexcept;
    MenuItem& operator=(MenuItem&&) noexcept;
    ~MenuItem();

    const std::string& id() const { return id_; }
    MenuItemKind kind() const { return kind_; }
    // The kind of a standard item, absent for every other item.
    std::optional<StandardItem> standard_item() const { return standard_; }
    bool is_separator() const { return standard_ == StandardItem::Separator; }
    bool is_submenu() const { return kind_ == MenuItemKind::Submenu; }

    // The title as stored, mnemonic markers included; empty for a separator.
    const std::string& text() const { return text_; }
    // The title as shown (strip_mnemonic_markers of text()).
    std::string shown_text() const;
    // A separator has no title.
    std::expected<void, Error> set_text(std::string text);

    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }

    // Check items only.
    std::expected<bool, Error> checked() const;
    std::expected<void, Error> set_checked(bool checked);

    // A standard item's key equivalent is its kind's; plain, check and icon
    // items take one with set_accelerator (absent removes it).
    const std::optional<KeyEquivalent>& key_equivalent() const { return key_; }
    std::expected<void, Error> set_accelerator(std::optional<KeyEquivalent> accelerator);

    // Icon items only.
    const std::optional<Image>& icon() const { return icon_; }
    std::expected<void, Error> set_icon(std::optional<Image> icon);

    // The AppKit action that a standard item sends to the first responder,
    // as its selector name ("performClose:"); empty for every other item and
    // for About (it opens the About panel itself), Services (it holds the
    // services submenu) and Separator.
    std::string_view selector() const;
    // About only: what its panel shows, if it was given.
    const std::optional<AboutInfo>& about_info() const { return about_; }

    // The items of a submenu; null for every other item.
    const MenuItems* items() const;
    MenuItems* items();

  private:
    friend struct detail::MenuCopy;
    MenuItem(MenuItemKind kind, std::string id, std::string text, bool enabled);

    MenuItemKind kind_;
    std::string id_;
    std::string text_;
    bool enabled_;
    std::optional<StandardItem> standard_;
    bool checked_ = false;
    std::optional<KeyEquivalent> key_;
    std::optional<Image> icon_;
    std::optional<AboutInfo> about_;
    MenuItems items_;
};

// A menu: the menu bar that is installed for the application, or a menu of
// the application's own.
class Menu {
  public:
    Menu();  // an automatic identifier
    // An application-given identifier (see menu_ids).
    static std::expected<Menu, Error> with_id(std::string id);

    const std::string& id() const { return id_; }
    const MenuItems& items() const { return items_; }
    MenuItems& items() { return items_; }

  private:
    friend struct detail::MenuCopy;
    explicit Menu(std::string id) : id_(std::move(id)) {}

    std::string id_;
    MenuItems items_;
};

}  // namespace orrery
