#include "menu_graph.hpp"

#include <unordered_set>

#include "menu_limits.hpp"
#include "orrery/module_host.hpp"

namespace orrery::detail::menus {
namespace {

// The longest chain of item holders that starts at one of `from` (a menu or
// submenu holding only items that hold none is 1), counted up to
// max_menu_depth + 1. Level by level, each node once per level.
std::size_t depth_below(const std::vector<const MenuNode*>& from) {
    std::vector<const MenuNode*> level = from;
    std::unordered_set<const MenuNode*> seen;
    std::size_t depth = 0;
    while (depth <= max_menu_depth) {
        std::vector<const MenuNode*> next;
        bool holds = false;
        seen.clear();
        for (const MenuNode* at : level) {
            if (!at->holds_items()) continue;
            holds = true;
            for (const NodePtr& child : at->children) {
                if (seen.insert(child.get()).second) next.push_back(child.get());
            }
        }
        if (!holds) break;
        ++depth;
        level = std::move(next);
    }
    return depth;
}

// The longest chain of holders above `node`, counted up to max_menu_depth +
// 1, and every holder above it.
std::size_t height_above(const MenuNode& node, std::unordered_set<const MenuNode*>& above) {
    std::vector<const MenuNode*> level{&node};
    std::unordered_set<const MenuNode*> seen;
    std::size_t height = 0;
    while (height <= max_menu_depth) {
        std::vector<const MenuNode*> next;
        seen.clear();
        for (const MenuNode* at : level) {
            for (const auto& [parent, count] : at->parents) {
                if (seen.insert(parent).second) next.push_back(parent);
                above.insert(parent);
            }
        }
        if (next.empty()) break;
        ++height;
        level = std::move(next);
    }
    return height;
}

// How many items showing `node`'s items makes, every appearance of an item
// held by several submenus counted, up to max_shown_menu_items + 1. Each
// node is counted once and remembered in `counted`.
std::size_t shown_items(const MenuNode& node,
                        std::unordered_map<const MenuNode*, std::size_t>& counted) {
    constexpr std::size_t cap = max_shown_menu_items + 1;
    if (const auto found = counted.find(&node); found != counted.end()) return found->second;
    std::size_t total = 0;
    for (const NodePtr& child : node.children) {
        total += 1;
        if (child->holds_items()) total += shown_items(*child, counted);
        if (total >= cap) {
            total = cap;
            break;
        }
    }
    counted.emplace(&node, total);
    return total;
}

}  // namespace

void insert_children(MenuNode& parent, std::size_t at, const std::vector<NodePtr>& items) {
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(at), items.begin(),
                           items.end());
    for (const NodePtr& child : items) ++child->parents[&parent];
}

// Takes out `count` items from position `at`; the items taken out.
std::vector<NodePtr> erase_children(MenuNode& parent, std::size_t at, std::size_t count) {
    const auto first = parent.children.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = first + static_cast<std::ptrdiff_t>(count);
    std::vector<NodePtr> taken(first, last);
    parent.children.erase(first, last);
    for (const NodePtr& child : taken) {
        const auto found = child->parents.find(&parent);
        if (found != child->parents.end() && --found->second == 0) child->parents.erase(found);
    }
    return taken;
}

// Whether `to` is `from` or an item below it; each node is visited once.
bool reaches(const MenuNode& from, const MenuNode& to) {
    std::vector<const MenuNode*> pending{&from};
    std::unordered_set<const MenuNode*> seen{&from};
    while (!pending.empty()) {
        const MenuNode* at = pending.back();
        pending.pop_back();
        if (at == &to) return true;
        for (const NodePtr& child : at->children) {
            if (seen.insert(child.get()).second) pending.push_back(child.get());
        }
    }
    return false;
}

std::expected<void, Error> check_shown(const MenuNode& node) {
    std::unordered_map<const MenuNode*, std::size_t> counted;
    if (shown_items(node, counted) > max_shown_menu_items) {
        return std::unexpected(Error{"menu \"" + node.id() + "\" would show more than " +
                                     std::to_string(max_shown_menu_items) +
                                     " items, counting each place a shared item appears"});
    }
    return {};
}

std::string_view kind_name(const MenuNode& node) {
    if (node.is_menu()) return "Menu";
    switch (node.item->kind()) {
        case MenuItemKind::Standard: return "Predefined";
        case MenuItemKind::Plain: return "MenuItem";
        case MenuItemKind::Check: return "Check";
        case MenuItemKind::Icon: return "Icon";
        case MenuItemKind::Submenu: return "Submenu";
    }
    return "MenuItem";
}

// Items that may go into `parent`: no menu, nothing that holds `parent`
// (a submenu inside itself would never end), no more than
// max_menu_items in one menu and no nesting deeper than max_menu_depth.
std::expected<void, Error> check_children(const MenuNode& parent,
                                          const std::vector<NodePtr>& children) {
    if (!parent.holds_items()) {
        return std::unexpected(error("menu item \"" + parent.id() + "\" holds no items"));
    }
    if (children.size() > max_menu_items ||
        parent.children.size() + children.size() > max_menu_items) {
        return std::unexpected(error("menu \"" + parent.id() + "\" would hold more than " +
                                     std::to_string(max_menu_items) + " items"));
    }
    std::unordered_set<const MenuNode*> above;
    const std::size_t height = height_above(parent, above);
    std::vector<const MenuNode*> distinct;
    std::unordered_set<const MenuNode*> seen;
    for (const NodePtr& child : children) {
        if (child->is_menu()) {
            return std::unexpected(
                error("menu \"" + child->id() + "\" cannot be an item; use a Submenu"));
        }
        if (child.get() == &parent || above.contains(child.get())) {
            return std::unexpected(error("menu item \"" + child->id() + "\" would contain itself"));
        }
        if (seen.insert(child.get()).second) distinct.push_back(child.get());
    }
    if (height + 1 + depth_below(distinct) > max_menu_depth) {
        return std::unexpected(error("menu \"" + parent.id() + "\" would nest submenus more than " +
                                     std::to_string(max_menu_depth) + " levels deep"));
    }
    return {};
}

MenuItem tree_item(const MenuNode& node) {
    MenuItem item = ModuleHost::copy_without_items(*node.item);
    if (MenuItems* items = item.items()) {
        for (const NodePtr& child : node.children) items->append(tree_item(*child));
    }
    return item;
}

Menu tree(const MenuNode& node) {
    Menu menu = ModuleHost::menu_with_id(node.id());
    for (const NodePtr& child : node.children) menu.items().append(tree_item(*child));
    return menu;
}

}  // namespace orrery::detail::menus
