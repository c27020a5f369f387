/*
 * Builds menu nodes from page arguments, installs copies of them, and reports chosen items back to
 * the pages. make and resolve_items call each other to turn nested options into a graph, and claim
 * enters each finished node in by_id_, which holds it weakly. Installing keeps the node in
 * app_menu_ or window_menus_, so that refresh can copy and show it again after a change. A choice
 * travels the other way: the menu event carries an identifier, and chosen finds the node through
 * by_id_ and sends to its handler. app_menu_installs_ tells whether the application menu on show
 * is still the one installed here.
 */
#include "menu_module.hpp"

#include <algorithm>
#include <unordered_set>

#include "builtin.hpp"
#include "image_resource.hpp"
#include "menu_limits.hpp"
#include "orrery/app.hpp"

namespace orrery::detail {
namespace menus {

// Until this has run, no choice reaches a handler. Events whose payload lacks a string "id" are
// ignored. The callback captures this, so it must not be called once the module is gone.
void MenuModule::initialize(App& app) {
    app_ = &app;
    events_ = &app.events();
    listener_ = events_->listen(std::string(event_names::menu), [this](const Event& event) {
        if (const json* id = member(event.payload, "id"); id && id->is_string()) {
            chosen(id->get<std::string>());
        }
    });
}

// Resolves a page's handle through the resource table of the call, so an id means something only
// there. An id that yields no node becomes an error rather than a null pointer.
std::expected<NodePtr, Error> MenuModule::node(Call& call, std::string_view arg) {
    const auto rid = call.args.id(arg);
    auto found = call.resources.get<MenuNode>(rid);
    if (!found) {
        return std::unexpected(
            error("no menu or menu item with resource id " + std::to_string(rid)));
    }
    return found;
}

// The node's resource id in the calling web view, made if it has none.
ResourceTable::Id MenuModule::rid_of(Call& call, const NodePtr& node) {
    // A node has one id for each web view label, so a page that meets the same node twice gets the
    // same number and can compare handles.
    const std::string& webview = call.webview.label();
    if (const auto found = node->rids.find(webview); found != node->rids.end()) {
        // The remembered id may no longer lead to this node, for instance after the page closed
        // it, so it is looked up again before reuse. If it does not match, a new id is made and
        // replaces the old entry.
        if (call.resources.get<MenuNode>(found->second) == node) return found->second;
    }
    // The id is a handle of the calling document and goes with it.
    const ResourceTable::Id rid = call.resources.add(node, call.document);
    node->rids[webview] = rid;
    return rid;
}

// This triple is the form in which pages receive nodes; resolve_items accepts it back as a list
// entry, reading only the first element.
json MenuModule::describe(Call& call, const NodePtr& node) {
    return json::array({rid_of(call, node), node->id(), kind_name(*node)});
}

// Identifiers name one item: a page may not give one that a live item
// already has.
std::expected<void, Error> MenuModule::claim(const NodePtr& node) {
    // Looking up the slot creates an empty one for a new identifier. An empty or expired slot is
    // free to take, and a node that claims its own identifier again succeeds; only another live
    // node blocks the claim.
    auto& slot = by_id_[node->id()];
    if (const NodePtr live = slot.lock(); live && live != node) {
        return std::unexpected(error("menu identifier \"" + node->id() + "\" is already in use"));
    }
    slot = node;
    // Identifiers of released nodes are dropped now and then, so the
    // table grows with the live nodes only.
    if (by_id_.size() >= prune_at_) {
        // The node just claimed survives this, because the caller still holds it. The slot
        // reference must not be used from here on, as the table may have changed.
        std::erase_if(by_id_, [](const auto& entry) { return entry.second.expired(); });
        // The next pruning waits until the table has at least doubled: with 10 live entries left
        // the threshold is 84. Spacing the passes this way keeps the cost of a single claim low on
        // average.
        prune_at_ = 2 * by_id_.size() + 64;
    }
    return {};
}

// Builds one node and, through "items", all those below it. The common options are checked for
// every kind, even where the kind does not use them, so a malformed "text" fails a Menu too. On an
// early return the unfinished node is released, and its destructor removes it from the parents of
// any children it already had.
std::expected<NodePtr, Error> MenuModule::make(Call& call, std::string_view kind,
                                               const json& options,
                                               const std::optional<Channel>& handler) {
    auto id = string_option(options, "id");
    if (!id) return std::unexpected(id.error());
    auto text = string_option(options, "text");
    if (!text) return std::unexpected(text.error());
    auto enabled = bool_option(options, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    auto accelerator = accelerator_option(options);
    if (!accelerator) return std::unexpected(accelerator.error());

    // Not make_shared: by_id_ keeps weak references to released nodes until
    // it is pruned, and one allocation with the control block would keep
    // each closed node's whole storage (about 1 KiB) until then.
    auto node = std::shared_ptr<MenuNode>(new MenuNode());
    node->handler = handler;
    node->webview = call.webview.label();
    node->document = call.document;
    // The inner values stay optional where the page gave none, except enabled, which defaults to
    // true.
    ItemOptions item_options{*id, enabled->value_or(true), *accelerator};
    const auto made = [&](std::expected<MenuItem, Error> item) -> std::expected<void, Error> {
        if (!item) return std::unexpected(item.error());
        node->item.emplace(std::move(*item));
        return {};
    };
    // Starts out as success. The Menu and Predefined branches return their own errors and leave it
    // so; the other kinds overwrite it through made.
    std::expected<void, Error> result;
    if (kind == "Menu") {
        // The Menu object serves only for its identifier: with_id can refuse the one the page
        // gave, and a default Menu supplies one when there is none. Its items are kept in the node
        // instead.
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
        result = made(MenuItem::check(text->value_or(""), checked->value_or(false), item_options));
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
        // The mere presence of "items" is refused on a plain item, even when the list is empty.
        if (!node->holds_items()) {
            return std::unexpected(error("a " + std::string(kind) + " holds no items"));
        }
        auto children = resolve_items(call, *items, handler);
        if (!children) return std::unexpected(children.error());
        // insert_children does not report errors, so the bounds and the ban on cycles have to be
        // checked before it is called.
        if (auto valid = check_children(*node, *children); !valid) {
            return std::unexpected(valid.error());
        }
        insert_children(*node, 0, *children);
    }
    // Claimed last, after the children have claimed theirs. A submenu "a" that lists a new item
    // "a" is therefore refused itself, because its child is already live under that identifier.
    if (auto claimed = claim(node); !claimed) return std::unexpected(claimed.error());
    return node;
}

// Tells three cases apart: no "icon" gives an empty optional, a usable id gives the image, and
// everything else is an error. Negative numbers, fractions and strings fail the unsigned test.
std::expected<std::optional<Image>, Error> MenuModule::icon_option(Call& call,
                                                                   const json& options) {
    const json* value = member(options, "icon");
    if (value == nullptr) return std::nullopt;
    if (!value->is_number_unsigned()) {
        return std::unexpected(error("option \"icon\" must be an image resource id"));
    }
    auto rid = resource_id(*value, "image resource id");
    if (!rid) return std::unexpected(rid.error());
    return image(call, *rid);
}

std::expected<Image, Error> MenuModule::image(Call& call, ResourceTable::Id rid) {
    auto found = call.resources.get<ImageResource>(rid);
    if (!found) {
        return std::unexpected(error("no image with resource id " + std::to_string(rid)));
    }
    return found->image;
}

// The item is named either by a string, as in "Copy", or by an object whose single key is the name
// and whose value holds the details, as in {"About": {...}}. An object with two keys is refused,
// since it would not be clear which one names the item.
std::expected<MenuItem, Error> MenuModule::predefined(Call& call, const json& options,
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
    // The object form parses for any name, so {"Copy": {...}} gets this far and has to be turned
    // down here.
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
std::expected<std::vector<NodePtr>, Error> MenuModule::resolve_items(
    Call& call, const json& items, const std::optional<Channel>& handler) {
    // The length is checked before the loop, so an oversized list is refused before one of its
    // items is made. The result keeps the list's order, and an id listed twice gives the same node
    // twice.
    if (!items.is_array()) return std::unexpected(error("\"items\" must be a list"));
    if (items.size() > max_menu_items) {
        return std::unexpected(
            error("\"items\" lists more than " + std::to_string(max_menu_items) + " items"));
    }
    std::vector<NodePtr> nodes;
    for (const json& entry : items) {
        const json* rid = &entry;
        // An empty array is left as it is: it is neither a number nor an object and ends in the
        // error at the bottom.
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
            // An entry without a "kind" becomes a plain item. It gets the handler passed in, so a
            // whole nested tree reports to one channel. If a later entry fails, the items made so
            // far are released along with the list.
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

// --- Installed menus ---

ModuleHost& MenuModule::host(Call& call) { return ModuleHost::of(call.app); }

// Whether the installed menus stay within max_shown_menu_items.
std::expected<void, Error> MenuModule::check_installed(Call& call) {
    // The application menu counts only while the install count still matches; otherwise another
    // menu is on show and the size of this one does not matter.
    if (app_menu_ && host(call).app_menu_installs() == app_menu_installs_) {
        if (auto ok = check_shown(*app_menu_); !ok) return ok;
    }
    for (const auto& [label, menu] : window_menus_) {
        if (auto ok = check_shown(*menu); !ok) return ok;
    }
    return {};
}

// Shows the installed menus that hold `changed` again.
std::expected<void, Error> MenuModule::refresh(Call& call, const MenuNode& changed) {
    ModuleHost& host = MenuModule::host(call);
    // Another menu installed since (by another page or the application)
    // is not replaced by a change to this one.
    if (app_menu_ && host.app_menu_installs() != app_menu_installs_) app_menu_.reset();
    // The changed node may be the menu itself or sit at any depth below it. Menus that do not hold
    // it are left alone, which spares a needless rebuild.
    if (app_menu_ && reaches(*app_menu_, changed)) {
        if (auto installed = call.app.set_menu(tree(*app_menu_)); !installed) {
            return installed;
        }
        // Read again because installing may move the count. If it went from 3 to 4 and 3 were
        // kept, the next refresh would take this menu for a replaced one and drop it.
        app_menu_installs_ = host.app_menu_installs();
    }
    for (const auto& [label, menu] : window_menus_) {
        // An entry can outlast its window, so the label is looked up before anything is shown
        // there.
        if (host.window(label) == nullptr || !reaches(*menu, changed)) continue;
        const Menu shown = tree(*menu);
        if (auto set = host.set_window_menu(label, &shown); !set) return set;
    }
    return {};
}

// The items of gone documents give up their identifiers and their callbacks.
// A menu of theirs that is installed stays as it is until another one
// replaces it: nothing is installed from a clean-up, which also runs while a
// window is destroyed. Choosing one of its items then reaches only an item of
// that identifier that a live document made.
void MenuModule::on_documents_gone(std::string_view webview,
                                   std::span<const std::uint64_t> documents) {
    // An empty list of documents stands for all documents of the web view. With a list, a node
    // goes only if its own document is in it; nodes made by other web views stay in either case.
    const auto gone = [&](const MenuNode& node) {
        return node.webview == webview &&
               (documents.empty() ||
                std::ranges::find(documents, node.document) != documents.end());
    };
    // Expired entries are dropped in the same pass. erase returns the following entry, so the
    // iterator advances by hand only when an entry is kept.
    for (auto it = by_id_.begin(); it != by_id_.end();) {
        const NodePtr node = it->second.lock();
        if (node && !gone(*node)) {
            ++it;
            continue;
        }
        // The node may live on inside an installed menu or under another holder, so its handler is
        // cleared explicitly instead of relying on its release.
        if (node) node->handler.reset();
        it = by_id_.erase(it);
    }
    // Installed menus of gone documents that something else has replaced are
    // no longer needed.
    if (app_ != nullptr && app_menu_ &&
        ModuleHost::of(*app_).app_menu_installs() != app_menu_installs_) {
        app_menu_.reset();
    }
}

// Unknown identifiers, released nodes and menus are passed over in silence, since an event may
// name an item that no page made.
void MenuModule::chosen(const std::string& id) {
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) return;
    const NodePtr node = found->second.lock();
    if (!node || !node->item) return;
    // The item changed its checked state on screen.
    if (node->item->kind() == MenuItemKind::Check) {
        (void)node->item->set_checked(!*node->item->checked());
    }
    // Sent after the checked state is flipped, so the node already matches the screen when the
    // page hears of the choice. Nodes without a handler send nothing.
    if (node->handler) node->handler->send(id);
}

// The pointer leads into the node's own storage, so it is valid only as long as the caller keeps
// the node.
std::expected<MenuItem*, Error> MenuModule::item_of(const NodePtr& node, std::string_view what) {
    if (!node->item) {
        return std::unexpected(
            error("menu \"" + node->id() + "\" is a menu, which has no " + std::string(what)));
    }
    return &*node->item;
}

// Adds the items of argument "items" at the position `where` gives. An
// addition that would make an installed menu show too much is undone.
void MenuModule::add_items(
    Call& call, std::function<std::expected<std::size_t, Error>(const MenuNode&)> where) {
    // New items take over the parent's handler and so report where the parent does. Everything
    // that can be refused on its own is checked before the insertion; only the total shown by
    // installed menus has to be measured with the items in place.
    change(call, [&](const NodePtr& parent) -> std::expected<void, Error> {
        auto children = resolve_items(call, call.args.json("items"), parent->handler);
        if (!children) return std::unexpected(children.error());
        if (auto valid = check_children(*parent, *children); !valid) return valid;
        auto at = where(*parent);
        if (!at) return std::unexpected(at.error());
        insert_children(*parent, *at, *children);
        if (auto shown = check_installed(call); !shown) {
            // Position and count are those of the insertion, so the old list comes back: after
            // putting two items before three, taking two from index 0 leaves the same three.
            erase_children(*parent, *at, children->size());
            return shown;
        }
        return {};
    });
}

// With three items, inserting accepts 0 to 3 and the other uses accept 0 to 2. The sign is tested
// before the cast, which would turn a negative number into a huge one.
std::expected<size_t, Error> MenuModule::position(Call& call, const MenuNode& parent,
                                                  bool inserting) {
    const std::int64_t at = call.args.integer("position");
    const size_t limit = parent.children.size() + (inserting ? 1 : 0);
    if (at < 0 || static_cast<std::uint64_t>(at) >= limit) {
        return std::unexpected(error("position " + std::to_string(at) +
                                     " is out of range for a menu with " +
                                     std::to_string(parent.children.size()) + " items"));
    }
    return static_cast<size_t>(at);
}

std::optional<Channel> MenuModule::handler_of(Call& call) {
    if (!call.args.has("handler")) return std::nullopt;
    return call.channel("handler");
}

void MenuModule::set_installed(Call& call, bool as_window_menu) {
    with_node(call, [&](const NodePtr& menu) -> std::expected<json, Error> {
        if (!menu->is_menu()) {
            return std::unexpected(
                error("menu item \"" + menu->id() + "\" is not a menu; make one with kind Menu"));
        }
        // The count has to be checked at this point, as a menu may be built larger than can be
        // shown as long as it is not installed.
        if (auto ok = check_shown(*menu); !ok) return std::unexpected(ok.error());
        ModuleHost& host = MenuModule::host(call);
        const Menu shown = tree(*menu);
        if (!as_window_menu) {
            if (auto installed = call.app.set_menu(tree(*menu)); !installed) {
                return std::unexpected(installed.error());
            }
            // Recorded only after the install succeeded, so a failure leaves the previous menu in
            // charge. Holding the node here keeps it alive even when the page closes its handle,
            // and the count is read after the install for the comparison in refresh.
            app_menu_ = menu;
            app_menu_installs_ = host.app_menu_installs();
            return nullptr;
        }
        const std::string label = call.args.optional_string("window").value_or(call.window.label());
        if (host.window(label) == nullptr) {
            return std::unexpected(error("no window labelled \"" + label + "\""));
        }
        if (auto set = host.set_window_menu(label, &shown); !set) {
            return std::unexpected(set.error());
        }
        // Replaces the menu remembered for this window, if there was one, so later changes to the
        // old menu no longer touch the window.
        window_menus_[label] = menu;
        return nullptr;
    });
}

// The designation is a pointer to a ModuleHost method, which lets several commands share these
// checks. The method gets a copy of the submenu, and no record of it is kept here.
void MenuModule::designate(Call& call, Designation designation) {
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

}  // namespace menus

// The caller owns the module, which hears of no menu choices until initialize is called.
std::unique_ptr<Module> make_menu_module() { return std::make_unique<menus::MenuModule>(); }

}  // namespace orrery::detail
