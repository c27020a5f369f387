// libFuzzer target for the commands of plugin:menu, on the fake backend. The
// input is read as a program: each step is one menu command whose resource
// ids come from the answers of earlier steps, so inputs build graphs of menus
// (items shared by several submenus, deep nesting, cycles that must be
// refused, closed resources) and install, pop up and change them. After every
// step: the call was answered exactly once, an error has a text, every
// resource id the pages still hold names a menu or item in their web view's
// table, `get` works on the ids the step named, and the installed menu keeps
// within its bounds. Every few steps and at the end, `get` on every id the
// pages hold. See README.md.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_backend.hpp"
#include "orrery/app.hpp"
#include "runtime/modules/image_resource.hpp"
#include "runtime/modules/menu_graph.hpp"
#include "runtime/modules/menu_limits.hpp"
#include "runtime/state.hpp"

namespace {

using namespace orrery;
using nlohmann::json;

const char* const commands[] = {"new",
                                "append",
                                "prepend",
                                "insert",
                                "remove",
                                "remove_at",
                                "items",
                                "get",
                                "text",
                                "set_text",
                                "is_enabled",
                                "set_enabled",
                                "is_checked",
                                "set_checked",
                                "set_accelerator",
                                "set_icon",
                                "popup",
                                "create_default",
                                "set_as_app_menu",
                                "set_as_window_menu",
                                "set_as_windows_menu_for_nsapp",
                                "set_as_help_menu_for_nsapp"};

AccessPolicy policy() {
    AccessPolicy policy;
    auto grant = [&policy](const std::string& id) {
        std::vector<CommandGrant> grants;
        grants.push_back(CommandGrant{GrantContext::local(), {LabelPattern("*")}, {}, {}});
        policy.allowed_commands.emplace(id, std::move(grants));
    };
    for (const char* command : commands) grant(std::string("plugin:menu|") + command);
    grant("plugin:resources|close");
    return policy;
}

WindowConfig window(std::string label) {
    WindowConfig config;
    config.label = std::move(label);
    config.url = WindowUrl::external(*Url::parse("https://app.example/"));
    return config;
}

const char* const labels[] = {"main", "second"};

// Reads the input front to back; past its end every read is 0 and done() is
// true.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <std::size_t N>
    const char* pick(const char* const (&from)[N]) {
        return from[byte() % N];
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

const char* const kinds[] = {"Menu", "Submenu",    "MenuItem", "Check",
                             "Icon", "Predefined", "Submenu",  "Nothing"};
const char* const item_ids[] = {"a", "b", "c", "d", "", "orrery:window-menu"};
const char* const texts[] = {"", "&File", "Open…", "a&&b", "x", "\xe2\x80\x8b"};
const char* const accelerators[] = {"Ctrl+G", "CmdOrCtrl+Shift+K", "", "Ctrl+",
                                    "F13",    "Alt+Super+1"};
const char* const predefined[] = {"Separator", "Copy", "Quit", "About", "Fullscreen", "Nope"};

struct Page {
    std::vector<std::uint32_t> held;  // resource ids seen in answers, oldest first
    std::set<std::uint32_t> closed;
};

struct World {
    World() {
        log->application_name = "Fuzz";
        Context context;
        context.config.identifier = "org.example.fuzz";
        context.config.app.windows = {window("main"), window("second")};
        context.config.build.frontend_dist = *Url::parse("https://app.example/");
        context.package_info.name = "Fuzz";
        context.access_policy = policy();
        auto built = detail::BuilderAccess::build(Builder{}, std::move(context),
                                                  std::make_unique<testing::FakeBackend>(log));
        if (!built) std::abort();
        app = std::move(*built);
        detail::BuilderAccess::state(*app).ready();
        // One image each page may show on Icon items, made by a frame that
        // stays (document 0) so that it outlives the pages.
        auto image = Image::from_rgba(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4});
        for (const char* label : labels) {
            const auto rid = detail::BuilderAccess::state(*app).find_webview(label)->resources.add(
                std::make_shared<detail::ImageResource>(*image), 0);
            images.push_back(static_cast<std::uint32_t>(rid));
        }
    }

    // Calls `identifier` from the page of window `page`; aborts unless it is
    // answered exactly once, counting tasks it posted.
    Answer call(int page, const std::string& identifier, const json& args) {
        int replies = 0;
        Answer answer;
        detail::Invocation invocation{log->launch_key,
                                      identifier,
                                      args.dump(),
                                      {},
                                      "https://app.example/page",
                                      "https://app.example",
                                      documents[page],
                                      [&](const Answer& a) {
                                          ++replies;
                                          answer = a;
                                      }};
        log->windows.at(labels[page]).webview_events->on_invoke(std::move(invocation));
        while (!log->tasks.empty()) {
            auto task = std::move(log->tasks.front().second);
            log->tasks.pop_front();
            task();
        }
        if (std::getenv("MENU_FUZZER_TRACE") != nullptr) {
            std::fprintf(stderr, "%s %s %s -> %s\n", labels[page], identifier.c_str(),
                         args.dump().c_str(),
                         answer.kind == Answer::Kind::Error ? answer.error.c_str()
                                                            : answer.json.dump().c_str());
        }
        if (replies != 1) {
            std::fprintf(stderr, "%s %s was answered %d times\n", identifier.c_str(),
                         args.dump().c_str(), replies);
            std::abort();
        }
        if (answer.kind == Answer::Kind::Error && answer.error.empty()) {
            std::fprintf(stderr, "%s %s failed without a text\n", identifier.c_str(),
                         args.dump().c_str());
            std::abort();
        }
        return answer;
    }

    std::shared_ptr<testing::FakeBackend::Log> log = std::make_shared<testing::FakeBackend::Log>();
    std::unique_ptr<App> app;
    std::vector<std::uint32_t> images;
    Page pages[2];
    // The document of each window's current page.
    std::uint64_t documents[2] = {1, 1};
};

// A resource id of the page: one it holds, mostly; or a small number, one
// that wraps to a held id in 32 bits, or a value that is no id at all.
json rid(Reader& in, const Page& page) {
    const std::uint8_t b = in.byte();
    const std::uint64_t newest = page.held.empty() ? 1 : page.held.back();
    switch (b) {
        case 0xFB: return (std::uint64_t{1} << 32) + newest;
        case 0xFC: return -static_cast<std::int64_t>(newest);
        case 0xFD: return static_cast<double>(newest) + 0.5;
        case 0xFE: return std::to_string(newest);
        case 0xFF: return nullptr;
        default: break;
    }
    if (page.held.empty() || b >= 0xF0) return b & 0x0F;
    return page.held[page.held.size() - 1 - b % page.held.size()];
}

// An "items" list: held resource ids and inline item descriptions.
json items(Reader& in, const Page& page, int depth) {
    json list = json::array();
    const int count = in.byte() % 5;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t how = in.byte();
        if (how % 4 != 0 || depth > 2) {
            list.push_back(rid(in, page));
            continue;
        }
        json entry = json::object();
        if (how & 0x10) entry["kind"] = in.pick(kinds);
        if (how & 0x20) entry["id"] = in.pick(item_ids);
        if (how & 0x40) entry["text"] = in.pick(texts);
        if (how & 0x80) entry["items"] = items(in, page, depth + 1);
        if (how & 0x08) entry["item"] = in.pick(predefined);
        list.push_back(std::move(entry));
    }
    return list;
}

json options(Reader& in, const World& world, const Page& page, int index) {
    json options = json::object();
    const std::uint8_t flags = in.byte();
    if (flags & 0x01) options["id"] = in.pick(item_ids);
    if (flags & 0x02) options["text"] = in.pick(texts);
    if (flags & 0x04) options["enabled"] = (in.byte() & 1) != 0;
    if (flags & 0x08) options["checked"] = (in.byte() & 1) != 0;
    if (flags & 0x10) options["accelerator"] = in.pick(accelerators);
    if (flags & 0x20) options["items"] = items(in, page, 0);
    if (flags & 0x40) {
        const std::uint8_t b = in.byte();
        const std::uint64_t image = world.images[index];
        options["icon"] = (b & 1)   ? json(image)
                          : (b & 2) ? json((std::uint64_t{1} << 32) + image)
                                    : json(99);
    }
    if (flags & 0x80) {
        const std::uint8_t b = in.byte();
        if (b & 1) {
            options["item"] = in.pick(predefined);
        } else {
            options["item"] = json{{"About", {{"name", in.pick(texts)}, {"authors", {"x"}}}}};
        }
    }
    return options;
}

// Adds every resource id an answer names ([rid, id] or [rid, id, kind], also
// in lists).
void collect(const json& value, Page& page) {
    if (!value.is_array()) return;
    if ((value.size() == 2 || value.size() == 3) && value[0].is_number_unsigned() &&
        value[1].is_string()) {
        const auto id = value[0].get<std::uint32_t>();
        page.closed.erase(id);
        if (std::find(page.held.begin(), page.held.end(), id) == page.held.end()) {
            page.held.push_back(id);
        }
        return;
    }
    for (const json& entry : value) collect(entry, page);
}

// The resource ids in a step's arguments ("rid", "item", and those in item
// lists, also nested): what the step may have changed.
void named(const json& value, std::vector<std::uint32_t>& ids) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu) {
        ids.push_back(value.get<std::uint32_t>());
    } else if (value.is_array()) {
        for (const json& entry : value) named(entry, ids);
    } else if (value.is_object()) {
        for (const char* key : {"rid", "item", "items", "options"}) {
            if (const auto found = value.find(key); found != value.end()) named(*found, ids);
        }
    }
}

// One step; returns the index of the page that called and the resource ids
// the step named (none for a backend event).
std::pair<int, std::vector<std::uint32_t>> step(Reader& in, World& world) {
    const std::uint8_t op = in.byte();
    const int index = (op & 0x80) ? 1 : 0;
    Page& page = world.pages[index];
    json args = json::object();
    std::string command;
    switch (op % 24) {
        case 0:
        case 1:
        case 2:
            command = "new";
            args["kind"] = in.pick(kinds);
            if (in.byte() & 1) args["options"] = options(in, world, page, index);
            if (in.byte() & 1) args["handler"] = 7;
            break;
        case 3:
        case 4:
        case 5: {
            const char* const adders[] = {"append", "prepend", "insert"};
            command = in.pick(adders);
            args["rid"] = rid(in, page);
            args["items"] = items(in, page, 0);
            if (command == "insert") args["position"] = static_cast<std::int8_t>(in.byte()) % 6;
            break;
        }
        case 6:
            command = "remove";
            args["rid"] = rid(in, page);
            args["item"] = rid(in, page);
            break;
        case 7:
            command = "remove_at";
            args["rid"] = rid(in, page);
            args["position"] = static_cast<std::int8_t>(in.byte()) % 4;
            break;
        case 8:
        case 9: {
            const char* const readers[] = {"items", "text", "is_enabled", "is_checked"};
            command = in.pick(readers);
            args["rid"] = rid(in, page);
            break;
        }
        case 10:
            command = "get";
            args["rid"] = rid(in, page);
            args["id"] = in.pick(item_ids);
            break;
        case 11:
            command = "set_text";
            args["rid"] = rid(in, page);
            args["text"] = in.pick(texts);
            break;
        case 12:
            command = "set_enabled";
            args["rid"] = rid(in, page);
            args["enabled"] = (in.byte() & 1) != 0;
            break;
        case 13:
            command = "set_checked";
            args["rid"] = rid(in, page);
            args["checked"] = (in.byte() & 1) != 0;
            break;
        case 14:
            command = "set_accelerator";
            args["rid"] = rid(in, page);
            if (in.byte() & 1) args["accelerator"] = in.pick(accelerators);
            break;
        case 15:
            command = "set_icon";
            args["rid"] = rid(in, page);
            if (in.byte() & 1) args["icon"] = (in.byte() & 1) ? world.images[index] : 42u;
            break;
        case 16:
        case 17: {
            const char* const installs[] = {"set_as_app_menu", "set_as_window_menu",
                                            "set_as_windows_menu_for_nsapp",
                                            "set_as_help_menu_for_nsapp"};
            command = in.pick(installs);
            args["rid"] = rid(in, page);
            if (command == "set_as_window_menu" && (in.byte() & 1)) args["window"] = "second";
            break;
        }
        case 18: {
            command = "popup";
            args["rid"] = rid(in, page);
            const std::uint8_t how = in.byte();
            if (how & 1) args["window"] = (how & 2) ? "second" : "gone";
            if (how & 4) {
                const double coords[] = {0, 10.5, -1, 32767, 32768, 1e300};
                args["at"] = {{"x", coords[in.byte() % 6]}, {"y", coords[in.byte() % 6]}};
            }
            break;
        }
        case 19:
            command = "create_default";
            if (in.byte() & 1) args["handler"] = 7;
            break;
        case 20:
        case 21: {
            command = "plugin:resources|close";
            const json closing = rid(in, page);
            args["rid"] = closing;
            const Answer answer = world.call(index, command, args);
            if (answer.kind == Answer::Kind::Error) return {index, {}};
            if (!closing.is_number_integer() || closing.get<std::int64_t>() < 0 ||
                closing.get<std::int64_t>() > INT64_C(0xFFFFFFFF)) {
                std::fprintf(stderr, "close took %s\n", args.dump().c_str());
                std::abort();
            }
            page.closed.insert(closing.get<std::uint32_t>());
            return {index, {}};
        }
        case 22:
            // The user chooses an item of the installed menu.
            if (world.log->menu_events)
                world.log->menu_events->on_menu_item_chosen(in.pick(item_ids));
            return {index, {}};
        default:
            // Another page of the same window: its resources go.
            world.log->windows.at(labels[index])
                .webview_events->on_documents_gone(
                    std::vector<std::uint64_t>{world.documents[index]});
            ++world.documents[index];
            page = Page{};
            return {index, {}};
    }
    const Answer answer = world.call(
        index, command.find(':') == std::string::npos ? "plugin:menu|" + command : command, args);
    std::vector<std::uint32_t> ids;
    named(args, ids);
    if (answer.kind == Answer::Kind::Json) {
        collect(answer.json, page);
        named(answer.json, ids);
    }
    return {index, std::move(ids)};
}

// Items an installed menu shows, each appearance counted, and how deeply its
// item lists nest (the bar's own list is 1).
void measure(const MenuItems& items, std::size_t depth, std::size_t& shown, std::size_t& deepest) {
    deepest = std::max(deepest, depth);
    for (const MenuItem& item : items) {
        if (++shown > 4 * detail::max_shown_menu_items) return;
        if (const MenuItems* below = item.items()) measure(*below, depth + 1, shown, deepest);
    }
}

// The installed menu keeps within the bounds.
void check_installed(World& world) {
    if (const auto& menu = detail::BuilderAccess::state(*world.app).menu) {
        std::size_t shown = 0;
        std::size_t deepest = 0;
        measure(menu->items(), 1, shown, deepest);
        if (shown > detail::max_shown_menu_items || deepest > detail::max_menu_depth + 1) {
            std::fprintf(stderr, "installed menu shows %zu items, %zu levels deep\n", shown,
                         deepest);
            std::abort();
        }
    }
}

// A resource is only gone when the page closed it: every id a page holds and
// has not closed still names a menu or item in its web view's table, which is
// what `get` looks it up in.
void check_held(World& world) {
    for (int index = 0; index < 2; ++index) {
        const Page& page = world.pages[index];
        const ResourceTable& table =
            detail::BuilderAccess::state(*world.app).find_webview(labels[index])->resources;
        for (const std::uint32_t id : page.held) {
            if (page.closed.contains(id)) continue;
            if (!table.get<detail::menus::MenuNode>(id)) {
                std::fprintf(stderr, "held resource %u is gone from the table\n", id);
                std::abort();
            }
        }
    }
}

// `get` through the bridge on the ids of `ids` that page `index` holds and
// has not closed: it must work (and searches what is below each).
void check_get(World& world, int index, const std::vector<std::uint32_t>& ids) {
    const Page& page = world.pages[index];
    for (const std::uint32_t id : ids) {
        if (page.closed.contains(id)) continue;
        if (std::find(page.held.begin(), page.held.end(), id) == page.held.end()) continue;
        const Answer answer = world.call(index, "plugin:menu|get", json{{"rid", id}, {"id", "a"}});
        if (answer.kind == Answer::Kind::Error) {
            std::fprintf(stderr, "get on held resource %u failed: %s\n", id, answer.error.c_str());
            std::abort();
        }
    }
}

// `get` on every id both pages hold.
void check_all(World& world) {
    for (int index = 0; index < 2; ++index) check_get(world, index, world.pages[index].held);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World world;
    Reader in(data, size);
    // After each step what it could have changed; everything every few
    // steps and at the end, so that a fault is still caught near its step.
    constexpr int full_check_every = 16;
    int steps = 0;
    while (steps < 256 && !in.done()) {
        const auto [index, ids] = step(in, world);
        ++steps;
        check_installed(world);
        check_held(world);
        if (steps % full_check_every == 0) {
            check_all(world);
        } else {
            check_get(world, index, ids);
        }
    }
    if (steps % full_check_every != 0) check_all(world);
    return 0;
}
