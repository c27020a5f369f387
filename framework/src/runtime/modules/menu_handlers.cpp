// The handlers of plugin:menu's commands.
#include <cmath>
#include <functional>
#include <unordered_set>

#include "menu_limits.hpp"
#include "menu_module.hpp"
#include "orrery/app.hpp"

namespace orrery::detail::menus {

// The room check comes first, so a full resource table refuses the call before a node is built or
// an identifier claimed. A missing "options" is read as an empty object, which leaves every option
// at its default. The answer is the pair of the resource id and the menu identifier.
void MenuModule::handle_new(Call& call) {
    if (auto full = call.resources.room()) return call.responder.reject(std::move(*full));
    const json no_options = json::object();
    const json& options = call.args.has("options") ? call.args.json("options") : no_options;
    auto made = make(call, call.args.string("kind"), options, handler_of(call));
    if (!made) return call.responder.reject(made.error().message);
    call.responder.resolve(json::array({rid_of(call, *made), (*made)->id()}));
}

// The position is the item count before the insertion, so with three items the new ones start at
// index 3.
void MenuModule::handle_append(Call& call) {
    add_items(call, [](const MenuNode& parent) -> std::expected<std::size_t, Error> {
        return parent.children.size();
    });
}

void MenuModule::handle_prepend(Call& call) {
    add_items(call, [](const MenuNode&) -> std::expected<std::size_t, Error> { return 0; });
}

// Passing true admits the position just past the last item, so inserting can also append.
void MenuModule::handle_insert(Call& call) {
    add_items(call, [&](const MenuNode& parent) { return position(call, parent, true); });
}

// The item is matched by node, not by identifier, and only its first place goes when the menu
// holds it more than once. With items A, B, A, removing A leaves B, A.
void MenuModule::handle_remove(Call& call) {
    change(call, [&](const NodePtr& parent) -> std::expected<void, Error> {
        auto item = node(call, "item");
        if (!item) return std::unexpected(item.error());
        const auto found = std::ranges::find(parent->children, *item);
        if (found == parent->children.end()) {
            return std::unexpected(error("menu \"" + parent->id() + "\" does not hold item \"" +
                                         (*item)->id() + "\""));
        }
        erase_children(*parent, static_cast<std::size_t>(found - parent->children.begin()), 1);
        return {};
    });
}

// Unlike handle_remove, this answers with the item taken out, so it calls refresh itself and then
// describes the node.
void MenuModule::handle_remove_at(Call& call) {
    with_node(call, [&](const NodePtr& parent) -> std::expected<json, Error> {
        if (!parent->holds_items()) {
            return std::unexpected(error("menu item \"" + parent->id() + "\" holds no items"));
        }
        // The limit here is the item count itself, so an empty menu has no valid position. That
        // guarantees an element for front() below.
        auto at = position(call, *parent, false);
        if (!at) return std::unexpected(at.error());
        // This pointer keeps the node alive once its parent has let go of it, which matters when
        // no other holder exists; describe can then still give the page a handle to it.
        const NodePtr removed = erase_children(*parent, *at, 1).front();
        if (auto shown = refresh(call, *parent); !shown) {
            return std::unexpected(shown.error());
        }
        return describe(call, removed);
    });
}

// Lists direct items only. Describing a child can give it a resource id in the calling web view,
// so listing may add entries to the resource table.
void MenuModule::handle_items(Call& call) {
    with_node(call, [&](const NodePtr& parent) -> std::expected<json, Error> {
        if (!parent->holds_items()) {
            return std::unexpected(error("menu item \"" + parent->id() + "\" holds no items"));
        }
        json list = json::array();
        for (const NodePtr& child : parent->children) list.push_back(describe(call, child));
        return list;
    });
}

// Searches below the given node, which is not itself a candidate, and answers null when no item
// has the identifier. A plain item can be asked too: it has no children, so the answer is null.
void MenuModule::handle_get(Call& call) {
    with_node(call, [&](const NodePtr& parent) -> std::expected<json, Error> {
        const std::string id = call.args.string("id");
        // Depth first in display order; a submenu held in several
        // places is searched once (nesting is bounded).
        std::unordered_set<const MenuNode*> searched;
        // The closure calls itself, so it needs a named std::function with a stated return type;
        // an auto lambda could not refer to itself this way.
        std::function<NodePtr(const MenuNode&)> find = [&](const MenuNode& at) {
            for (const NodePtr& child : at.children) {
                if (child->id() == id) return child;
                // The identifier is compared before this test, so a shared submenu can still match
                // by itself. If A and B both hold submenu S, S is walked under A and skipped under
                // B, as a second walk would find nothing new.
                if (!child->holds_items() || !searched.insert(child.get()).second) {
                    continue;
                }
                if (NodePtr below = find(*child)) return below;
            }
            return NodePtr{};
        };
        const NodePtr found = find(*parent);
        return found ? describe(call, found) : json(nullptr);
    });
}

// A menu has no MenuItem behind it, so item_of refuses it; the word passed along only completes
// that error message.
void MenuModule::handle_text(Call& call) {
    with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
        auto item = item_of(node, "text");
        if (!item) return std::unexpected(item.error());
        return (*item)->text();
    });
}

void MenuModule::handle_set_text(Call& call) {
    change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
        auto item = item_of(node, "text");
        if (!item) return std::unexpected(item.error());
        return (*item)->set_text(call.args.string("text"));
    });
}

void MenuModule::handle_is_enabled(Call& call) {
    with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
        auto item = item_of(node, "enabled state");
        if (!item) return std::unexpected(item.error());
        return (*item)->enabled();
    });
}

void MenuModule::handle_set_enabled(Call& call) {
    change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
        auto item = item_of(node, "enabled state");
        if (!item) return std::unexpected(item.error());
        (*item)->set_enabled(call.args.boolean("enabled"));
        return {};
    });
}

// Two refusals are possible: item_of turns down menus, and the item itself may report that it has
// no checked state.
void MenuModule::handle_is_checked(Call& call) {
    with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
        auto item = item_of(node, "checked state");
        if (!item) return std::unexpected(item.error());
        auto checked = (*item)->checked();
        if (!checked) return std::unexpected(checked.error());
        return *checked;
    });
}

void MenuModule::handle_set_checked(Call& call) {
    change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
        auto item = item_of(node, "checked state");
        if (!item) return std::unexpected(item.error());
        return (*item)->set_checked(call.args.boolean("checked"));
    });
}

void MenuModule::handle_set_accelerator(Call& call) {
    change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
        auto item = item_of(node, "accelerator");
        if (!item) return std::unexpected(item.error());
        // Stays empty when the page gives no accelerator, and that empty value is what the item
        // then receives. Text that fails to parse returns before the item is touched, so its
        // present accelerator remains.
        std::optional<KeyEquivalent> key;
        if (auto text = call.args.optional_string("accelerator")) {
            auto parsed = parse_accelerator(*text);
            if (!parsed) return std::unexpected(parsed.error());
            key = *parsed;
        }
        return (*item)->set_accelerator(key);
    });
}

void MenuModule::handle_set_icon(Call& call) {
    change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
        auto item = item_of(node, "icon");
        if (!item) return std::unexpected(item.error());
        // Another kind of item says so before the image is looked at.
        if ((*item)->kind() != MenuItemKind::Icon) return (*item)->set_icon(std::nullopt);
        // Without an "icon" argument this stays empty and is handed on as such; an unknown image
        // id returns before the item is changed.
        std::optional<Image> icon;
        if (auto rid = call.args.optional_id("icon")) {
            auto found = image(call, *rid);
            if (!found) return std::unexpected(found.error());
            icon = std::move(*found);
        }
        return (*item)->set_icon(std::move(icon));
    });
}

// Works for submenus as well as menus, since the only demand is that the node holds items. The
// window, the position and the size are checked before a copy is built.
void MenuModule::handle_popup(Call& call) {
    with_node(call, [&](const NodePtr& menu) -> std::expected<json, Error> {
        if (!menu->holds_items()) {
            return std::unexpected(
                error("menu item \"" + menu->id() + "\" holds no items to show"));
        }
        ModuleHost& host = MenuModule::host(call);
        // The menu opens over the calling window unless the page names another one.
        const std::string label = call.args.optional_string("window").value_or(call.window.label());
        if (host.window(label) == nullptr) {
            return std::unexpected(error("no window labelled \"" + label + "\""));
        }
        std::optional<MenuPosition> at;
        if (call.args.has("at")) {
            const json& point = call.args.json("at");
            const json* x = member(point, "x");
            const json* y = member(point, "y");
            // Both ends are included: 32767 and -32767 pass, 32768 does not. The null test must
            // come first, because a missing coordinate has no value to read.
            const auto within = [](const json* v) {
                return v && v->is_number() && std::fabs(v->get<double>()) <= max_menu_position;
            };
            if (!within(x) || !within(y)) {
                return std::unexpected(
                    error("\"at\" must be {x, y} with two numbers from -32767 to 32767"));
            }
            at = MenuPosition{x->get<double>(), y->get<double>()};
        }
        // Must precede the copying below, where a shared submenu is copied once for each place it
        // appears: 100 items held in 30 places would make 3000, over the limit of 2000.
        if (auto ok = check_shown(*menu); !ok) return std::unexpected(ok.error());
        // The host takes a Menu, so the node's children are copied into a new one that carries the
        // node's identifier. This is how a submenu can be shown on its own.
        Menu shown = ModuleHost::menu_with_id(menu->id());
        for (const NodePtr& child : menu->children) shown.items().append(tree_item(*child));
        if (auto done = host.popup_menu(label, shown, at); !done) {
            return std::unexpected(done.error());
        }
        return nullptr;
    });
}

// Turns the host's default menu into nodes, so that a page can change it like one it built. All
// nodes share the caller's handler and belong to the calling document.
void MenuModule::handle_create_default(Call& call) {
    if (auto full = call.resources.room()) return call.responder.reject(std::move(*full));
    const Menu made = host(call).default_menu();
    const std::optional<Channel> handler = handler_of(call);
    const auto made_here = [&] {
        auto node = std::make_shared<MenuNode>();
        node->handler = handler;
        node->webview = call.webview.label();
        node->document = call.document;
        return node;
    };
    // Converts depth first, so a submenu's children exist before they are inserted. A failed claim
    // is ignored: the node is still made, while the identifier goes on leading to the live node
    // that had it.
    std::function<NodePtr(const MenuItem&)> convert = [&](const MenuItem& item) {
        NodePtr node = made_here();
        // The item is copied without its children because those live in the node's own list;
        // tree_item puts them back when the menu is shown.
        node->item.emplace(ModuleHost::copy_without_items(item));
        if (const MenuItems* items = item.items()) {
            std::vector<NodePtr> children;
            for (const MenuItem& child : *items) children.push_back(convert(child));
            // Going through insert_children records this node in each child's parents, which the
            // checks on nesting rely on.
            insert_children(*node, 0, children);
        }
        (void)claim(node);
        return node;
    };
    // The root gets no item, which is what makes it a menu; its identifier is therefore kept in
    // menu_id.
    NodePtr root = made_here();
    root->menu_id = made.id();
    std::vector<NodePtr> children;
    for (const MenuItem& item : made.items()) children.push_back(convert(item));
    insert_children(*root, 0, children);
    (void)claim(root);
    // Only the root gets a resource id here. The nodes below it get theirs when they are first
    // described to a page.
    call.responder.resolve(json::array({rid_of(call, root), root->id()}));
}

}  // namespace orrery::detail::menus
