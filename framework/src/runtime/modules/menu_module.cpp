// plugin:menu: menus that pages build, install and show. A menu or item a
// page makes is a resource of its web view, by numeric id. Items form a
// graph: one item may sit in several menus, and a change to it shows in
// every installed menu that holds it. A menu is installed as a tree copied
// from the graph (menu/copy.hpp), again after every change that reaches it.
//
// Choosing an item a page made raises the framework's menu event
// (orrery://menu, {"id"}) on the event bus, which page listeners receive, and
// sends the item's identifier to the callback the page gave when it made the
// item, if any.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "builtin.hpp"
#include "image_resource.hpp"
#include "menu_limits.hpp"
#include "orrery/app.hpp"
#include "orrery/module_host.hpp"

namespace orrery::detail {
namespace {

using nlohmann::json;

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

std::expected<void, Error> check_shown(const MenuNode& node) {
    std::unordered_map<const MenuNode*, std::size_t> counted;
    if (shown_items(node, counted) > max_shown_menu_items) {
        return std::unexpected(Error{"menu \"" + node.id() + "\" would show more than " +
                                     std::to_string(max_shown_menu_items) +
                                     " items, counting each place a shared item appears"});
    }
    return {};
}

Error error(std::string message) { return Error{std::move(message)}; }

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

std::optional<StandardItem> standard_item_named(std::string_view name) {
    using enum StandardItem;
    static const std::map<std::string_view, StandardItem> names = {
        {"About", About},
        {"Services", Services},
        {"Hide", Hide},
        {"HideOthers", HideOthers},
        {"Quit", Quit},
        {"CloseWindow", CloseWindow},
        {"Undo", Undo},
        {"Redo", Redo},
        {"Cut", Cut},
        {"Copy", Copy},
        {"Paste", Paste},
        {"SelectAll", SelectAll},
        {"Fullscreen", ToggleFullScreen},
        {"Minimize", Minimize},
        {"Maximize", Zoom},
        {"Separator", Separator},
        {"ShowAll", ShowAll},
        {"BringAllToFront", BringAllToFront},
    };
    const auto found = names.find(name);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

// --- Reading options -------------------------------------------------------------

// The member `name` of `options` if present and not null.
const json* member(const json& options, std::string_view name) {
    if (!options.is_object()) return nullptr;
    const auto found = options.find(name);
    if (found == options.end() || found->is_null()) return nullptr;
    return &*found;
}

std::expected<std::optional<std::string>, Error> string_option(const json& options,
                                                               std::string_view name) {
    const json* value = member(options, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
        return std::unexpected(error("option \"" + std::string(name) + "\" must be a string"));
    }
    std::string text = value->get<std::string>();
    // The toolkit takes texts as C strings, which a NUL would cut short.
    if (text.find('\0') != std::string::npos) {
        return std::unexpected(
            error("option \"" + std::string(name) + "\" must not contain a NUL character"));
    }
    return text;
}

// A resource id given inside an option: a whole number that fits in 32 bits.
std::expected<ResourceTable::Id, Error> resource_id(const json& value, std::string_view what) {
    const std::uint64_t number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<ResourceTable::Id>::max()) {
        return std::unexpected(error(std::string(what) + " " + std::to_string(number) +
                                     " is out of range (at most 4294967295)"));
    }
    return static_cast<ResourceTable::Id>(number);
}

std::expected<std::optional<bool>, Error> bool_option(const json& options, std::string_view name) {
    const json* value = member(options, name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) {
        return std::unexpected(error("option \"" + std::string(name) + "\" must be a boolean"));
    }
    return value->get<bool>();
}

std::expected<std::optional<AboutInfo>, Error> about_option(const json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object())
        return std::unexpected(error("the About information must be an object"));
    AboutInfo about;
    const std::pair<std::string_view, std::optional<std::string> AboutInfo::*> texts[] = {
        {"name", &AboutInfo::name},
        {"version", &AboutInfo::version},
        {"shortVersion", &AboutInfo::short_version},
        {"comments", &AboutInfo::comments},
        {"copyright", &AboutInfo::copyright},
        {"license", &AboutInfo::license},
        {"website", &AboutInfo::website},
        {"websiteLabel", &AboutInfo::website_label},
        {"credits", &AboutInfo::credits},
    };
    for (const auto& [name, field] : texts) {
        auto text = string_option(value, name);
        if (!text) return std::unexpected(text.error());
        about.*field = std::move(*text);
    }
    if (const json* authors = member(value, "authors")) {
        if (!authors->is_array() || !std::ranges::all_of(*authors, [](const json& a) {
                return a.is_string() &&
                       a.get_ref<const std::string&>().find('\0') == std::string::npos;
            })) {
            return std::unexpected(
                error("option \"authors\" must be a list of strings without NUL characters"));
        }
        about.authors = authors->get<std::vector<std::string>>();
    }
    return about;
}

std::expected<std::optional<KeyEquivalent>, Error> accelerator_option(const json& options) {
    auto text = string_option(options, "accelerator");
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    auto parsed = parse_accelerator(**text);
    if (!parsed) return std::unexpected(parsed.error());
    return *parsed;
}

// --- The module ----------------------------------------------------------------------

class MenuModule final : public Module {
  public:
    MenuModule();
    ~MenuModule() override {
        if (events_ != nullptr) events_->unlisten(listener_);
    }

    std::string_view name() const override { return "menu"; }
    std::span<const CommandSpec> commands() const override { return commands_; }
    void initialize(App& app) override {
        events_ = &app.events();
        listener_ = events_->listen(std::string(event_names::menu), [this](const Event& event) {
            if (const json* id = member(event.payload, "id"); id && id->is_string()) {
                chosen(id->get<std::string>());
            }
        });
    }

  private:
    // --- Nodes and resources ---

    std::expected<NodePtr, Error> node(Call& call, std::string_view arg = "rid") {
        const auto rid = call.args.id(arg);
        auto found = call.resources.get<MenuNode>(rid);
        if (!found) {
            return std::unexpected(
                error("no menu or menu item with resource id " + std::to_string(rid)));
        }
        return found;
    }

    // The node's resource id in the calling web view, made if it has none.
    ResourceTable::Id rid_of(Call& call, const NodePtr& node) {
        const std::string& webview = call.webview.label();
        if (const auto found = node->rids.find(webview); found != node->rids.end()) {
            if (call.resources.get<MenuNode>(found->second) == node) return found->second;
        }
        const ResourceTable::Id rid = call.resources.add(node);
        node->rids[webview] = rid;
        return rid;
    }

    json describe(Call& call, const NodePtr& node) {
        return json::array({rid_of(call, node), node->id(), kind_name(*node)});
    }

    // Identifiers name one item: a page may not give one that a live item
    // already has.
    std::expected<void, Error> claim(const NodePtr& node) {
        auto& slot = by_id_[node->id()];
        if (const NodePtr live = slot.lock(); live && live != node) {
            return std::unexpected(
                error("menu identifier \"" + node->id() + "\" is already in use"));
        }
        slot = node;
        // Identifiers of released nodes are dropped now and then, so the
        // table grows with the live nodes only.
        if (by_id_.size() >= prune_at_) {
            std::erase_if(by_id_, [](const auto& entry) { return entry.second.expired(); });
            prune_at_ = 2 * by_id_.size() + 64;
        }
        return {};
    }

    std::expected<NodePtr, Error> make(Call& call, std::string_view kind, const json& options,
                                       const std::optional<Channel>& handler) {
        auto id = string_option(options, "id");
        if (!id) return std::unexpected(id.error());
        auto text = string_option(options, "text");
        if (!text) return std::unexpected(text.error());
        auto enabled = bool_option(options, "enabled");
        if (!enabled) return std::unexpected(enabled.error());
        auto accelerator = accelerator_option(options);
        if (!accelerator) return std::unexpected(accelerator.error());

        auto node = std::make_shared<MenuNode>();
        node->handler = handler;
        ItemOptions item_options{*id, enabled->value_or(true), *accelerator};
        const auto made = [&](std::expected<MenuItem, Error> item) -> std::expected<void, Error> {
            if (!item) return std::unexpected(item.error());
            node->item.emplace(std::move(*item));
            return {};
        };
        std::expected<void, Error> result;
        if (kind == "Menu") {
            auto menu = *id ? Menu::with_id(**id) : std::expected<Menu, Error>(Menu());
            if (!menu) return std::unexpected(menu.error());
            node->menu_id = menu->id();
        } else if (kind == "Submenu") {
            result = made(MenuItem::submenu(text->value_or(""), {},
                                            SubmenuOptions{*id, enabled->value_or(true)}));
        } else if (kind == "MenuItem") {
            result = made(MenuItem::plain(text->value_or(""), item_options));
        } else if (kind == "Check") {
            auto checked = bool_option(options, "checked");
            if (!checked) return std::unexpected(checked.error());
            result =
                made(MenuItem::check(text->value_or(""), checked->value_or(false), item_options));
        } else if (kind == "Icon") {
            auto icon = icon_option(call, options);
            if (!icon) return std::unexpected(icon.error());
            result = made(MenuItem::with_icon(text->value_or(""), *icon, item_options));
        } else if (kind == "Predefined") {
            auto item = predefined(call, options, *text, enabled->value_or(true));
            if (!item) return std::unexpected(item.error());
            node->item.emplace(std::move(*item));
        } else {
            return std::unexpected(error("unknown menu kind \"" + std::string(kind) +
                                         "\": use Menu, Submenu, MenuItem, Check, Icon or "
                                         "Predefined"));
        }
        if (!result) return std::unexpected(result.error());
        if (const json* items = member(options, "items")) {
            if (!node->holds_items()) {
                return std::unexpected(error("a " + std::string(kind) + " holds no items"));
            }
            auto children = resolve_items(call, *items, handler);
            if (!children) return std::unexpected(children.error());
            if (auto valid = check_children(*node, *children); !valid) {
                return std::unexpected(valid.error());
            }
            insert_children(*node, 0, *children);
        }
        if (auto claimed = claim(node); !claimed) return std::unexpected(claimed.error());
        return node;
    }

    std::expected<std::optional<Image>, Error> icon_option(Call& call, const json& options) {
        const json* value = member(options, "icon");
        if (value == nullptr) return std::nullopt;
        if (!value->is_number_unsigned()) {
            return std::unexpected(error("option \"icon\" must be an image resource id"));
        }
        auto rid = resource_id(*value, "image resource id");
        if (!rid) return std::unexpected(rid.error());
        return image(call, *rid);
    }

    static std::expected<Image, Error> image(Call& call, ResourceTable::Id rid) {
        auto found = call.resources.get<ImageResource>(rid);
        if (!found) {
            return std::unexpected(error("no image with resource id " + std::to_string(rid)));
        }
        return found->image;
    }

    std::expected<MenuItem, Error> predefined(Call& call, const json& options,
                                              const std::optional<std::string>& text,
                                              bool enabled) {
        const json* which = member(options, "item");
        std::string name;
        std::optional<AboutInfo> about;
        if (which != nullptr && which->is_string()) {
            name = which->get<std::string>();
        } else if (which != nullptr && which->is_object() && which->size() == 1) {
            name = which->begin().key();
            auto info = about_option(which->begin().value());
            if (!info) return std::unexpected(info.error());
            about = std::move(*info);
        } else {
            return std::unexpected(
                error("option \"item\" must name a predefined item, e.g. \"Copy\" or "
                      "{\"About\": {...}}"));
        }
        const auto kind = standard_item_named(name);
        if (!kind) return std::unexpected(error("unknown predefined item \"" + name + "\""));
        if (about && *kind != StandardItem::About) {
            return std::unexpected(error("only the About item takes information"));
        }
        StandardItemOptions standard;
        standard.text = text;
        standard.app_name = host(call).application_name();
        standard.about = std::move(about);
        standard.enabled = enabled;
        return MenuItem::standard(*kind, std::move(standard));
    }

    // The items of an "items" list: resource ids of existing items (a number,
    // or an array whose first element is one), or new items ({kind, ...}).
    std::expected<std::vector<NodePtr>, Error> resolve_items(
        Call& call, const json& items, const std::optional<Channel>& handler) {
        if (!items.is_array()) return std::unexpected(error("\"items\" must be a list"));
        if (items.size() > max_menu_items) {
            return std::unexpected(
                error("\"items\" lists more than " + std::to_string(max_menu_items) + " items"));
        }
        std::vector<NodePtr> nodes;
        for (const json& entry : items) {
            const json* rid = &entry;
            if (entry.is_array() && !entry.empty()) rid = &entry[0];
            if (rid->is_number_unsigned()) {
                auto id = resource_id(*rid, "menu item resource id");
                if (!id) return std::unexpected(id.error());
                auto found = call.resources.get<MenuNode>(*id);
                if (!found) {
                    return std::unexpected(error("no menu item with resource id " +
                                                 std::to_string(rid->get<std::uint64_t>())));
                }
                nodes.push_back(std::move(found));
            } else if (entry.is_object()) {
                auto kind = string_option(entry, "kind");
                if (!kind) return std::unexpected(kind.error());
                auto made = make(call, kind->value_or("MenuItem"), entry, handler);
                if (!made) return std::unexpected(made.error());
                nodes.push_back(std::move(*made));
            } else {
                return std::unexpected(
                    error("an item must be a resource id or an object with a \"kind\""));
            }
        }
        return nodes;
    }

    // Items that may go into `parent`: no menu, nothing that holds `parent`
    // (a submenu inside itself would never end), no more than
    // max_menu_items in one menu and no nesting deeper than max_menu_depth.
    static std::expected<void, Error> check_children(const MenuNode& parent,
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
                return std::unexpected(
                    error("menu item \"" + child->id() + "\" would contain itself"));
            }
            if (seen.insert(child.get()).second) distinct.push_back(child.get());
        }
        if (height + 1 + depth_below(distinct) > max_menu_depth) {
            return std::unexpected(error("menu \"" + parent.id() +
                                         "\" would nest submenus more than " +
                                         std::to_string(max_menu_depth) + " levels deep"));
        }
        return {};
    }

    // --- Installed menus ---

    static ModuleHost& host(Call& call) { return ModuleHost::of(call.app); }

    static MenuItem tree_item(const MenuNode& node) {
        MenuItem item = ModuleHost::copy_without_items(*node.item);
        if (MenuItems* items = item.items()) {
            for (const NodePtr& child : node.children) items->append(tree_item(*child));
        }
        return item;
    }

    static Menu tree(const MenuNode& node) {
        Menu menu = ModuleHost::menu_with_id(node.id());
        for (const NodePtr& child : node.children) menu.items().append(tree_item(*child));
        return menu;
    }

    // Whether the installed menus stay within max_shown_menu_items.
    std::expected<void, Error> check_installed(Call& call) {
        if (app_menu_ && host(call).app_menu_installs() == app_menu_installs_) {
            if (auto ok = check_shown(*app_menu_); !ok) return ok;
        }
        for (const auto& [label, menu] : window_menus_) {
            if (auto ok = check_shown(*menu); !ok) return ok;
        }
        return {};
    }

    // Shows the installed menus that hold `changed` again.
    std::expected<void, Error> refresh(Call& call, const MenuNode& changed) {
        ModuleHost& host = MenuModule::host(call);
        // Another menu installed since (by another page or the application)
        // is not replaced by a change to this one.
        if (app_menu_ && host.app_menu_installs() != app_menu_installs_) app_menu_.reset();
        if (app_menu_ && reaches(*app_menu_, changed)) {
            if (auto installed = call.app.set_menu(tree(*app_menu_)); !installed) {
                return installed;
            }
            app_menu_installs_ = host.app_menu_installs();
        }
        for (const auto& [label, menu] : window_menus_) {
            if (host.window(label) == nullptr || !reaches(*menu, changed)) continue;
            const Menu shown = tree(*menu);
            if (auto set = host.set_window_menu(label, &shown); !set) return set;
        }
        return {};
    }

    void chosen(const std::string& id) {
        const auto found = by_id_.find(id);
        if (found == by_id_.end()) return;
        const NodePtr node = found->second.lock();
        if (!node || !node->item) return;
        // The item changed its checked state on screen.
        if (node->item->kind() == MenuItemKind::Check) {
            (void)node->item->set_checked(!*node->item->checked());
        }
        if (node->handler) node->handler->send(id);
    }

    // --- Commands ---

    // Runs `body` on the node of argument "rid" and answers with its result.
    template <typename F>
    void with_node(Call& call, F&& body) {
        auto found = node(call);
        if (!found) return call.responder.reject(found.error().message);
        std::expected<json, Error> result = body(*found);
        if (!result) return call.responder.reject(result.error().message);
        call.responder.resolve(std::move(*result));
    }

    // As with_node, for a change: the installed menus that hold the node are
    // shown again.
    template <typename F>
    void change(Call& call, F&& body) {
        with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
            if (auto done = body(node); !done) return std::unexpected(done.error());
            if (auto shown = refresh(call, *node); !shown) return std::unexpected(shown.error());
            return nullptr;
        });
    }

    static std::expected<MenuItem*, Error> item_of(const NodePtr& node, std::string_view what) {
        if (!node->item) {
            return std::unexpected(
                error("menu \"" + node->id() + "\" is a menu, which has no " + std::string(what)));
        }
        return &*node->item;
    }

    // Adds the items of argument "items" at the position `where` gives. An
    // addition that would make an installed menu show too much is undone.
    void add_items(Call& call,
                   std::function<std::expected<std::size_t, Error>(const MenuNode&)> where) {
        change(call, [&](const NodePtr& parent) -> std::expected<void, Error> {
            auto children = resolve_items(call, call.args.json("items"), parent->handler);
            if (!children) return std::unexpected(children.error());
            if (auto valid = check_children(*parent, *children); !valid) return valid;
            auto at = where(*parent);
            if (!at) return std::unexpected(at.error());
            insert_children(*parent, *at, *children);
            if (auto shown = check_installed(call); !shown) {
                erase_children(*parent, *at, children->size());
                return shown;
            }
            return {};
        });
    }

    std::expected<size_t, Error> position(Call& call, const MenuNode& parent, bool inserting) {
        const std::int64_t at = call.args.integer("position");
        const size_t limit = parent.children.size() + (inserting ? 1 : 0);
        if (at < 0 || static_cast<std::uint64_t>(at) >= limit) {
            return std::unexpected(error("position " + std::to_string(at) +
                                         " is out of range for a menu with " +
                                         std::to_string(parent.children.size()) + " items"));
        }
        return static_cast<size_t>(at);
    }

    std::optional<Channel> handler_of(Call& call) {
        if (!call.args.has("handler")) return std::nullopt;
        return call.channel("handler");
    }

    void set_installed(Call& call, bool as_window_menu) {
        with_node(call, [&](const NodePtr& menu) -> std::expected<json, Error> {
            if (!menu->is_menu()) {
                return std::unexpected(error("menu item \"" + menu->id() +
                                             "\" is not a menu; make one with kind Menu"));
            }
            if (auto ok = check_shown(*menu); !ok) return std::unexpected(ok.error());
            ModuleHost& host = MenuModule::host(call);
            const Menu shown = tree(*menu);
            if (!as_window_menu) {
                if (auto installed = call.app.set_menu(tree(*menu)); !installed) {
                    return std::unexpected(installed.error());
                }
                app_menu_ = menu;
                app_menu_installs_ = host.app_menu_installs();
                return nullptr;
            }
            const std::string label =
                call.args.optional_string("window").value_or(call.window.label());
            if (host.window(label) == nullptr) {
                return std::unexpected(error("no window labelled \"" + label + "\""));
            }
            if (auto set = host.set_window_menu(label, &shown); !set) {
                return std::unexpected(set.error());
            }
            window_menus_[label] = menu;
            return nullptr;
        });
    }

    // The windows or help menu of macOS; the designation does nothing
    // elsewhere.
    using Designation = std::expected<void, Error> (ModuleHost::*)(const MenuItem&);
    void designate(Call& call, Designation designation) {
        with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
            if (!node->item || !node->item->is_submenu()) {
                return std::unexpected(error("\"" + node->id() + "\" is not a submenu"));
            }
            if (auto ok = check_shown(*node); !ok) return std::unexpected(ok.error());
            const MenuItem submenu = tree_item(*node);
            if (auto done = (host(call).*designation)(submenu); !done) {
                return std::unexpected(done.error());
            }
            return nullptr;
        });
    }

    std::vector<CommandSpec> commands_;
    std::map<std::string, std::weak_ptr<MenuNode>, std::less<>> by_id_;
    std::size_t prune_at_ = 64;            // by_id_'s size at which released entries are dropped
    NodePtr app_menu_;                     // installed by a page; kept while installed
    std::uint64_t app_menu_installs_ = 0;  // ModuleHost::app_menu_installs() after it was
    std::map<std::string, NodePtr, std::less<>> window_menus_;  // by window label
    EventBus* events_ = nullptr;
    ListenerId listener_ = 0;
};

constexpr std::string_view item_list_doc =
    "a list of items: resource ids (or [rid, kind] pairs) of items made before, or objects "
    "{kind, ...options} that make new ones";

MenuModule::MenuModule() {
    const ArgSpec rid{"rid", ArgType::Id, false, "the menu's or item's resource id"};
    commands_ = {
        {"new",
         "Makes a menu or an item, a resource of the calling web view. Kinds: Menu, Submenu, "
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
         [this](Call& call) {
             if (auto full = call.resources.room()) return call.responder.reject(std::move(*full));
             const json no_options = json::object();
             const json& options =
                 call.args.has("options") ? call.args.json("options") : no_options;
             auto made = make(call, call.args.string("kind"), options, handler_of(call));
             if (!made) return call.responder.reject(made.error().message);
             call.responder.resolve(json::array({rid_of(call, *made), (*made)->id()}));
         }},
        {"append",
         "Adds items at the end of a menu or submenu.",
         {rid, {"items", ArgType::Array, false, item_list_doc}},
         "null",
         "not a menu or submenu; an item that would contain its menu; unknown resource id; "
         "more than 1000 items or 32 levels; an installed menu showing more than 2000 items",
         [this](Call& call) {
             add_items(call, [](const MenuNode& parent) -> std::expected<std::size_t, Error> {
                 return parent.children.size();
             });
         }},
        {"prepend",
         "Adds items at the start of a menu or submenu.",
         {rid, {"items", ArgType::Array, false, item_list_doc}},
         "null",
         "not a menu or submenu; an item that would contain its menu; unknown resource id; "
         "more than 1000 items or 32 levels; an installed menu showing more than 2000 items",
         [this](Call& call) {
             add_items(call,
                       [](const MenuNode&) -> std::expected<std::size_t, Error> { return 0; });
         }},
        {"insert",
         "Adds items at `position` (0 to the number of items) of a menu or submenu.",
         {rid,
          {"items", ArgType::Array, false, item_list_doc},
          {"position", ArgType::Integer, false, "where the first item goes"}},
         "null",
         "position out of range; not a menu or submenu; unknown resource id; the bounds of "
         "append",
         [this](Call& call) {
             add_items(call, [&](const MenuNode& parent) { return position(call, parent, true); });
         }},
        {"remove",
         "Takes an item out of a menu or submenu.",
         {rid, {"item", ArgType::Id, false, "the item's resource id"}},
         "null",
         "the menu does not hold the item; unknown resource id",
         [this](Call& call) {
             change(call, [&](const NodePtr& parent) -> std::expected<void, Error> {
                 auto item = node(call, "item");
                 if (!item) return std::unexpected(item.error());
                 const auto found = std::ranges::find(parent->children, *item);
                 if (found == parent->children.end()) {
                     return std::unexpected(error("menu \"" + parent->id() +
                                                  "\" does not hold item \"" + (*item)->id() +
                                                  "\""));
                 }
                 erase_children(*parent, static_cast<std::size_t>(found - parent->children.begin()),
                                1);
                 return {};
             });
         }},
        {"remove_at",
         "Takes out the item at `position` of a menu or submenu.",
         {rid, {"position", ArgType::Integer, false, "the item's position, from 0"}},
         "[rid, id, kind] of the item taken out",
         "position out of range; unknown resource id",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& parent) -> std::expected<json, Error> {
                 if (!parent->holds_items()) {
                     return std::unexpected(
                         error("menu item \"" + parent->id() + "\" holds no items"));
                 }
                 auto at = position(call, *parent, false);
                 if (!at) return std::unexpected(at.error());
                 const NodePtr removed = erase_children(*parent, *at, 1).front();
                 if (auto shown = refresh(call, *parent); !shown) {
                     return std::unexpected(shown.error());
                 }
                 return describe(call, removed);
             });
         }},
        {"items",
         "The items of a menu or submenu.",
         {rid},
         "a list of [rid, id, kind]",
         "not a menu or submenu; unknown resource id",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& parent) -> std::expected<json, Error> {
                 if (!parent->holds_items()) {
                     return std::unexpected(
                         error("menu item \"" + parent->id() + "\" holds no items"));
                 }
                 json list = json::array();
                 for (const NodePtr& child : parent->children)
                     list.push_back(describe(call, child));
                 return list;
             });
         }},
        {"get",
         "The item with identifier `id` in a menu or any submenu below it.",
         {rid, {"id", ArgType::String, false, "the item's identifier"}},
         "[rid, id, kind], or null when there is none",
         "unknown resource id",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& parent) -> std::expected<json, Error> {
                 const std::string id = call.args.string("id");
                 // Depth first in display order; a submenu held in several
                 // places is searched once (nesting is bounded).
                 std::unordered_set<const MenuNode*> searched;
                 std::function<NodePtr(const MenuNode&)> find = [&](const MenuNode& at) {
                     for (const NodePtr& child : at.children) {
                         if (child->id() == id) return child;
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
         }},
        {"text",
         "An item's title as stored (mnemonic markers included).",
         {rid},
         "string",
         "a menu or separator has no text",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
                 auto item = item_of(node, "text");
                 if (!item) return std::unexpected(item.error());
                 return (*item)->text();
             });
         }},
        {"set_text",
         "Changes an item's title.",
         {rid, {"text", ArgType::String, false, "the new title"}},
         "null",
         "a menu or separator has no text",
         [this](Call& call) {
             change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
                 auto item = item_of(node, "text");
                 if (!item) return std::unexpected(item.error());
                 return (*item)->set_text(call.args.string("text"));
             });
         }},
        {"is_enabled",
         "Whether an item is enabled.",
         {rid},
         "boolean",
         "a menu has no enabled state",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
                 auto item = item_of(node, "enabled state");
                 if (!item) return std::unexpected(item.error());
                 return (*item)->enabled();
             });
         }},
        {"set_enabled",
         "Enables or disables an item.",
         {rid, {"enabled", ArgType::Boolean, false, ""}},
         "null",
         "a menu has no enabled state",
         [this](Call& call) {
             change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
                 auto item = item_of(node, "enabled state");
                 if (!item) return std::unexpected(item.error());
                 (*item)->set_enabled(call.args.boolean("enabled"));
                 return {};
             });
         }},
        {"is_checked",
         "Whether a check item is checked.",
         {rid},
         "boolean",
         "not a check item",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& node) -> std::expected<json, Error> {
                 auto item = item_of(node, "checked state");
                 if (!item) return std::unexpected(item.error());
                 auto checked = (*item)->checked();
                 if (!checked) return std::unexpected(checked.error());
                 return *checked;
             });
         }},
        {"set_checked",
         "Checks or unchecks a check item.",
         {rid, {"checked", ArgType::Boolean, false, ""}},
         "null",
         "not a check item",
         [this](Call& call) {
             change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
                 auto item = item_of(node, "checked state");
                 if (!item) return std::unexpected(item.error());
                 return (*item)->set_checked(call.args.boolean("checked"));
             });
         }},
        {"set_accelerator",
         "Sets or removes (null) the key that chooses a plain, check or icon item.",
         {rid, {"accelerator", ArgType::String, true, "e.g. \"CmdOrCtrl+K\"; null removes it"}},
         "null",
         "an accelerator that does not parse; an item that takes none",
         [this](Call& call) {
             change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
                 auto item = item_of(node, "accelerator");
                 if (!item) return std::unexpected(item.error());
                 std::optional<KeyEquivalent> key;
                 if (auto text = call.args.optional_string("accelerator")) {
                     auto parsed = parse_accelerator(*text);
                     if (!parsed) return std::unexpected(parsed.error());
                     key = *parsed;
                 }
                 return (*item)->set_accelerator(key);
             });
         }},
        {"set_icon",
         "Sets or removes (null) the image of an icon item.",
         {rid, {"icon", ArgType::Id, true, "an image resource id; null removes it"}},
         "null",
         "not an icon item; unknown image",
         [this](Call& call) {
             change(call, [&](const NodePtr& node) -> std::expected<void, Error> {
                 auto item = item_of(node, "icon");
                 if (!item) return std::unexpected(item.error());
                 // Another kind of item says so before the image is looked at.
                 if ((*item)->kind() != MenuItemKind::Icon) return (*item)->set_icon(std::nullopt);
                 std::optional<Image> icon;
                 if (auto rid = call.args.optional_id("icon")) {
                     auto found = image(call, *rid);
                     if (!found) return std::unexpected(found.error());
                     icon = std::move(*found);
                 }
                 return (*item)->set_icon(std::move(icon));
             });
         }},
        {"popup",
         "Opens a menu or submenu as a pop-up menu in a window, at a position of its content "
         "or at the pointer.",
         {rid,
          {"window", ArgType::String, true, "the window's label (default: the caller's)"},
          {"at", ArgType::Object, true, "{x, y} in logical pixels of the content"}},
         "null",
         "not a menu or submenu; no such window; a window not shown; a position past "
         "±32767; more than 2000 items shown",
         [this](Call& call) {
             with_node(call, [&](const NodePtr& menu) -> std::expected<json, Error> {
                 if (!menu->holds_items()) {
                     return std::unexpected(
                         error("menu item \"" + menu->id() + "\" holds no items to show"));
                 }
                 ModuleHost& host = MenuModule::host(call);
                 const std::string label =
                     call.args.optional_string("window").value_or(call.window.label());
                 if (host.window(label) == nullptr) {
                     return std::unexpected(error("no window labelled \"" + label + "\""));
                 }
                 std::optional<MenuPosition> at;
                 if (call.args.has("at")) {
                     const json& point = call.args.json("at");
                     const json* x = member(point, "x");
                     const json* y = member(point, "y");
                     const auto within = [](const json* v) {
                         return v && v->is_number() &&
                                std::fabs(v->get<double>()) <= max_menu_position;
                     };
                     if (!within(x) || !within(y)) {
                         return std::unexpected(
                             error("\"at\" must be {x, y} with two numbers from -32767 to 32767"));
                     }
                     at = MenuPosition{x->get<double>(), y->get<double>()};
                 }
                 if (auto ok = check_shown(*menu); !ok) return std::unexpected(ok.error());
                 Menu shown = ModuleHost::menu_with_id(menu->id());
                 for (const NodePtr& child : menu->children)
                     shown.items().append(tree_item(*child));
                 if (auto done = host.popup_menu(label, shown, at); !done) {
                     return std::unexpected(done.error());
                 }
                 return nullptr;
             });
         }},
        {"create_default",
         "Makes the framework's default application menu, as the application gets it when it "
         "gives none.",
         {{"handler", ArgType::Id, true, "a callback id made with `__ORRERY__.callback`"}},
         "[rid, id]",
         "",
         [this](Call& call) {
             if (auto full = call.resources.room()) return call.responder.reject(std::move(*full));
             const Menu made = host(call).default_menu();
             const std::optional<Channel> handler = handler_of(call);
             std::function<NodePtr(const MenuItem&)> convert = [&](const MenuItem& item) {
                 auto node = std::make_shared<MenuNode>();
                 node->item.emplace(ModuleHost::copy_without_items(item));
                 node->handler = handler;
                 if (const MenuItems* items = item.items()) {
                     std::vector<NodePtr> children;
                     for (const MenuItem& child : *items) children.push_back(convert(child));
                     insert_children(*node, 0, children);
                 }
                 (void)claim(node);
                 return node;
             };
             auto root = std::make_shared<MenuNode>();
             root->menu_id = made.id();
             root->handler = handler;
             std::vector<NodePtr> children;
             for (const MenuItem& item : made.items()) children.push_back(convert(item));
             insert_children(*root, 0, children);
             (void)claim(root);
             call.responder.resolve(json::array({rid_of(call, root), root->id()}));
         }},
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

}  // namespace

std::unique_ptr<Module> make_menu_module() { return std::make_unique<MenuModule>(); }

}  // namespace orrery::detail
