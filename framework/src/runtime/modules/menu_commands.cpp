// The command table of plugin:menu: what each command takes and answers,
// as pages and the command reference see it.
#include "menu_module.hpp"

namespace orrery::detail::menus {
namespace {

// Shared by append, prepend and insert, so the three describe their `items` argument alike. One
// list may mix the forms, for example [3, [4, "Check"], {"kind": "MenuItem", "text": "Open"}]: two
// existing items and one new. The text is a literal with static storage, so a view of it stays
// valid however long the command table is kept.
constexpr std::string_view item_list_doc =
    "a list of items: resource ids (or [rid, kind] pairs) of items made before, or objects "
    "{kind, ...options} that make new ones";

}  // namespace

// Each entry gives the name, summary, arguments, answer, errors and handler; `true` in an argument
// marks one that may be left out or null. The handlers capture `this`, so the module must stay at
// its address while the table is in use. Both install commands share set_installed, told apart by
// its flag, and the two macOS ones share designate, given the ModuleHost function to use. The
// limits in the texts are plain words, while the checks in menu_graph.cpp use max_menu_items,
// max_menu_depth and max_shown_menu_items: change them together.
MenuModule::MenuModule() {
    const ArgSpec rid{"rid", ArgType::Id, false, "the menu's or item's resource id"};
    commands_ = {
        {"new",
         "Makes a menu or an item, a resource of the calling page: it goes, and its id is "
         "free again, when the page goes (a navigation, a reload). Kinds: Menu, Submenu, "
         "MenuItem, Check, Icon, Predefined. Options: id (unique; automatic when absent), "
         "text, enabled, accelerator (e.g. \"CmdOrCtrl+Shift+K\"), checked (Check), icon "
         "(Icon: an image resource id), items (Menu, Submenu: as for append), item "
         "(Predefined: About, Hide, HideOthers, ShowAll, Quit, CloseWindow, Undo, Redo, Cut, "
         "Copy, Paste, SelectAll, Fullscreen, Minimize, Maximize, BringAllToFront, Services, "
         "Separator; or {\"About\": {name, version, shortVersion, authors, comments, "
         "copyright, license, website, websiteLabel, credits}}). When a MenuItem, Check or "
         "Icon item made here (or inline with it) is chosen, its id is sent to `handler`, and "
         "the event orrery://menu {id} is raised for every listener.",
         {{"kind", ArgType::String, false, "the kind"},
          {"options", ArgType::Object, true, "the options"},
          {"handler", ArgType::Id, true, "a callback id made with `__ORRERY__.callback`"}},
         "[rid, id]",
         "unknown kind; an option of the wrong type or with a NUL; an identifier in use or "
         "reserved; an accelerator that does not parse; an unknown or out-of-range resource id "
         "among the items; more than 1000 items or 32 levels of submenus; the web view holds "
         "100000 resources",
         [this](Call& call) { handle_new(call); }},
        {"append",
         "Adds items at the end of a menu or submenu.",
         {rid, {"items", ArgType::Array, false, item_list_doc}},
         "null",
         "not a menu or submenu; an item that would contain its menu; unknown resource id; "
         "more than 1000 items or 32 levels; an installed menu showing more than 2000 items",
         [this](Call& call) { handle_append(call); }},
        {"prepend",
         "Adds items at the start of a menu or submenu.",
         {rid, {"items", ArgType::Array, false, item_list_doc}},
         "null",
         "not a menu or submenu; an item that would contain its menu; unknown resource id; "
         "more than 1000 items or 32 levels; an installed menu showing more than 2000 items",
         [this](Call& call) { handle_prepend(call); }},
        {"insert",
         "Adds items at `position` (0 to the number of items) of a menu or submenu.",
         {rid,
          {"items", ArgType::Array, false, item_list_doc},
          {"position", ArgType::Integer, false, "where the first item goes"}},
         "null",
         "position out of range; not a menu or submenu; unknown resource id; the bounds of "
         "append",
         [this](Call& call) { handle_insert(call); }},
        {"remove",
         "Takes an item out of a menu or submenu.",
         {rid, {"item", ArgType::Id, false, "the item's resource id"}},
         "null",
         "the menu does not hold the item; unknown resource id",
         [this](Call& call) { handle_remove(call); }},
        {"remove_at",
         "Takes out the item at `position` of a menu or submenu.",
         {rid, {"position", ArgType::Integer, false, "the item's position, from 0"}},
         "[rid, id, kind] of the item taken out",
         "position out of range; unknown resource id",
         [this](Call& call) { handle_remove_at(call); }},
        {"items",
         "The items of a menu or submenu.",
         {rid},
         "a list of [rid, id, kind]",
         "not a menu or submenu; unknown resource id",
         [this](Call& call) { handle_items(call); }},
        {"get",
         "The item with identifier `id` in a menu or any submenu below it.",
         {rid, {"id", ArgType::String, false, "the item's identifier"}},
         "[rid, id, kind], or null when there is none",
         "unknown resource id",
         [this](Call& call) { handle_get(call); }},
        {"text",
         "An item's title as stored (mnemonic markers included).",
         {rid},
         "string",
         "a menu or separator has no text",
         [this](Call& call) { handle_text(call); }},
        {"set_text",
         "Changes an item's title.",
         {rid, {"text", ArgType::String, false, "the new title"}},
         "null",
         "a menu or separator has no text",
         [this](Call& call) { handle_set_text(call); }},
        {"is_enabled",
         "Whether an item is enabled.",
         {rid},
         "boolean",
         "a menu has no enabled state",
         [this](Call& call) { handle_is_enabled(call); }},
        {"set_enabled",
         "Enables or disables an item.",
         {rid, {"enabled", ArgType::Boolean, false, ""}},
         "null",
         "a menu has no enabled state",
         [this](Call& call) { handle_set_enabled(call); }},
        {"is_checked",
         "Whether a check item is checked.",
         {rid},
         "boolean",
         "not a check item",
         [this](Call& call) { handle_is_checked(call); }},
        {"set_checked",
         "Checks or unchecks a check item.",
         {rid, {"checked", ArgType::Boolean, false, ""}},
         "null",
         "not a check item",
         [this](Call& call) { handle_set_checked(call); }},
        {"set_accelerator",
         "Sets or removes (null) the key that chooses a plain, check or icon item.",
         {rid, {"accelerator", ArgType::String, true, "e.g. \"CmdOrCtrl+K\"; null removes it"}},
         "null",
         "an accelerator that does not parse; an item that takes none",
         [this](Call& call) { handle_set_accelerator(call); }},
        {"set_icon",
         "Sets or removes (null) the image of an icon item.",
         {rid, {"icon", ArgType::Id, true, "an image resource id; null removes it"}},
         "null",
         "not an icon item; unknown image",
         [this](Call& call) { handle_set_icon(call); }},
        {"popup",
         "Opens a menu or submenu as a pop-up menu in a window, at a position of its content "
         "or at the pointer.",
         {rid,
          {"window", ArgType::String, true, "the window's label (default: the caller's)"},
          {"at", ArgType::Object, true, "{x, y} in logical pixels of the content"}},
         "null",
         "not a menu or submenu; no such window; a window not shown; a position past "
         "±32767; more than 2000 items shown",
         [this](Call& call) { handle_popup(call); }},
        {"create_default",
         "Makes the framework's default application menu, as the application gets it when it "
         "gives none.",
         {{"handler", ArgType::Id, true, "a callback id made with `__ORRERY__.callback`"}},
         "[rid, id]",
         "",
         [this](Call& call) { handle_create_default(call); }},
        {"set_as_app_menu",
         "Installs a menu as the application menu (on Linux: the menu bar of every window "
         "without a menu of its own).",
         {rid},
         "null",
         "not a menu",
         [this](Call& call) { set_installed(call, false); }},
        {"set_as_window_menu",
         "Shows a menu as the menu bar of one window, in place of the application menu.",
         {rid, {"window", ArgType::String, true, "the window's label (default: the caller's)"}},
         "null",
         "not a menu; no such window",
         [this](Call& call) { set_installed(call, true); }},
        {"set_as_windows_menu_for_nsapp",
         "macOS: makes a submenu the menu that lists the open windows. Elsewhere it succeeds "
         "and changes nothing.",
         {rid},
         "null",
         "not a submenu",
         [this](Call& call) { designate(call, &ModuleHost::set_windows_menu); }},
        {"set_as_help_menu_for_nsapp",
         "macOS: makes a submenu the help menu. Elsewhere it succeeds and changes nothing.",
         {rid},
         "null",
         "not a submenu",
         [this](Call& call) { designate(call, &ModuleHost::set_help_menu); }},
    };
}

}  // namespace orrery::detail::menus
