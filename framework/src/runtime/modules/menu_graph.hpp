// The item graph of plugin:menu: menus and items that pages make, where one
// item may sit in several menus, the bounds that keep it small enough to
// show, and the trees it is shown as.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orrery/command.hpp"
#include "orrery/error.hpp"
#include "orrery/menu.hpp"

namespace orrery::detail::menus {

inline Error error(std::string message) { return Error{std::move(message)}; }

// One menu or item a page made. Its items are changed only through
// insert_children and erase_children, which keep `parents` in step: the
// bounds on nesting look upwards through it.
struct MenuNode final : Resource {
    std::optional<MenuItem> item;  // absent: a menu (a menu bar or a pop-up menu)
    std::string menu_id;           // a menu's identifier
    std::vector<std::shared_ptr<MenuNode>> children;             // a menu's or a submenu's items
    std::unordered_map<MenuNode*, std::size_t> parents;          // holders, with their counts
    std::optional<Channel> handler;                              // where chosen items are reported
    std::map<std::string, ResourceTable::Id, std::less<>> rids;  // by web view label
    std::string webview;         // the web view of the document that made it
    std::uint64_t document = 0;  // that document

    MenuNode() = default;
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;
    // Nesting is bounded (max_menu_depth), so releasing a chain of
    // submenus recurses at most that deep.
    ~MenuNode() override {
        for (const auto& child : children) {
            const auto found = child->parents.find(this);
            if (found != child->parents.end() && --found->second == 0) child->parents.erase(found);
        }
    }

    const std::string& id() const { return item ? item->id() : menu_id; }
    bool is_menu() const { return !item; }
    bool holds_items() const { return !item || item->is_submenu(); }
};
using NodePtr = std::shared_ptr<MenuNode>;

// Inserts `items` at position `at` of `parent`'s items.
void insert_children(MenuNode& parent, std::size_t at, const std::vector<NodePtr>& items);
// Takes out `count` items from position `at`; the items taken out.
std::vector<NodePtr> erase_children(MenuNode& parent, std::size_t at, std::size_t count);
// Whether `to` is `from` or an item below it.
bool reaches(const MenuNode& from, const MenuNode& to);
// Refuses a menu that would show more than max_shown_menu_items items,
// counting each place a shared item appears.
std::expected<void, Error> check_shown(const MenuNode& node);
// Items that may go into `parent`: no menu, nothing that holds `parent`
// (a submenu inside itself would never end), no more than
// max_menu_items in one menu and no nesting deeper than max_menu_depth.
std::expected<void, Error> check_children(const MenuNode& parent,
                                          const std::vector<NodePtr>& children);
// The kind a page names the node by: Menu, Submenu, MenuItem, Check, Icon,
// Predefined.
std::string_view kind_name(const MenuNode& node);
// The node as the tree the toolkit shows: copies of its items, all the way
// down.
MenuItem tree_item(const MenuNode& node);
Menu tree(const MenuNode& node);

}  // namespace orrery::detail::menus
