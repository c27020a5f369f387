// plugin:menu: menus that pages build, install and show. A menu or item a
// page makes is a resource of the document that made it, by numeric id, and
// its identifier is taken until that document goes. Items form a
// graph (menu_graph.hpp): one item may sit in several menus, and a change to
// it shows in every installed menu that holds it. A menu is installed as a
// tree copied from the graph, again after every change that reaches it.
//
// Choosing an item a page made raises the framework's menu event
// (orrery://menu, {"id"}) on the event bus, which page listeners receive, and
// sends the item's identifier to the callback the page gave when it made the
// item, if any.
//
// The module's records and the steps its commands share are in
// menu_module.cpp, the command table in menu_commands.cpp, the handlers in
// menu_handlers.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "menu_graph.hpp"
#include "menu_options.hpp"
#include "orrery/events.hpp"
#include "orrery/module.hpp"
#include "orrery/module_host.hpp"

namespace orrery::detail::menus {

class MenuModule final : public Module {
  public:
    MenuModule();
    ~MenuModule() override {
        if (events_ != nullptr) events_->unlisten(listener_);
    }

    std::string_view name() const override { return "menu"; }
    std::span<const CommandSpec> commands() const override { return commands_; }
    void initialize(App& app) override;
    void on_documents_gone(std::string_view webview,
                           std::span<const std::uint64_t> documents) override;

  private:
    // --- Nodes and resources ---

    std::expected<NodePtr, Error> node(Call& call, std::string_view arg = "rid");

    // The node's resource id in the calling web view, made if it has none.
    ResourceTable::Id rid_of(Call& call, const NodePtr& node);

    json describe(Call& call, const NodePtr& node);

    // Identifiers name one item: a page may not give one that a live item
    // already has.
    std::expected<void, Error> claim(const NodePtr& node);

    std::expected<NodePtr, Error> make(Call& call, std::string_view kind, const json& options,
                                       const std::optional<Channel>& handler);

    std::expected<std::optional<Image>, Error> icon_option(Call& call, const json& options);

    static std::expected<Image, Error> image(Call& call, ResourceTable::Id rid);

    std::expected<MenuItem, Error> predefined(Call& call, const json& options,
                                              const std::optional<std::string>& text, bool enabled);

    // The items of an "items" list: resource ids of existing items (a number,
    // or an array whose first element is one), or new items ({kind, ...}).
    std::expected<std::vector<NodePtr>, Error> resolve_items(Call& call, const json& items,
                                                             const std::optional<Channel>& handler);

    // --- Installed menus ---

    static ModuleHost& host(Call& call);

    // Whether the installed menus stay within max_shown_menu_items.
    std::expected<void, Error> check_installed(Call& call);

    // Shows the installed menus that hold `changed` again.
    std::expected<void, Error> refresh(Call& call, const MenuNode& changed);

    void chosen(const std::string& id);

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

    static std::expected<MenuItem*, Error> item_of(const NodePtr& node, std::string_view what);

    // Adds the items of argument "items" at the position `where` gives. An
    // addition that would make an installed menu show too much is undone.
    void add_items(Call& call,
                   std::function<std::expected<std::size_t, Error>(const MenuNode&)> where);

    std::expected<size_t, Error> position(Call& call, const MenuNode& parent, bool inserting);

    std::optional<Channel> handler_of(Call& call);

    void set_installed(Call& call, bool as_window_menu);

    // The windows or help menu of macOS; the designation does nothing
    // elsewhere.
    using Designation = std::expected<void, Error> (ModuleHost::*)(const MenuItem&);
    void designate(Call& call, Designation designation);

    // --- Command handlers (menu_handlers.cpp) ---
    void handle_new(Call& call);
    void handle_append(Call& call);
    void handle_prepend(Call& call);
    void handle_insert(Call& call);
    void handle_remove(Call& call);
    void handle_remove_at(Call& call);
    void handle_items(Call& call);
    void handle_get(Call& call);
    void handle_text(Call& call);
    void handle_set_text(Call& call);
    void handle_is_enabled(Call& call);
    void handle_set_enabled(Call& call);
    void handle_is_checked(Call& call);
    void handle_set_checked(Call& call);
    void handle_set_accelerator(Call& call);
    void handle_set_icon(Call& call);
    void handle_popup(Call& call);
    void handle_create_default(Call& call);

    std::vector<CommandSpec> commands_;
    std::map<std::string, std::weak_ptr<MenuNode>, std::less<>> by_id_;
    std::size_t prune_at_ = 64;            // by_id_'s size at which released entries are dropped
    NodePtr app_menu_;                     // installed by a page; kept while installed
    std::uint64_t app_menu_installs_ = 0;  // ModuleHost::app_menu_installs() after it was
    std::map<std::string, NodePtr, std::less<>> window_menus_;  // by window label
    App* app_ = nullptr;
    EventBus* events_ = nullptr;
    ListenerId listener_ = 0;
};

}  // namespace orrery::detail::menus
