/*
 * Finds a program among the desktop's children by its process id, walks its accessible objects,
 * and either copies them into plain Node trees or triggers an item's action. connect() has to run
 * first, because it sets the environment libatspi reads when it starts. menu_bar() and choose()
 * look everything up afresh on each polling attempt, while windows() takes a single reading.
 * Accessible objects are held in Ptr, which drops the reference on every way out.
 */
#include "accessibility.hpp"

#include <atspi/atspi.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace e2e::a11y {
namespace {

struct Unref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using Ptr = std::unique_ptr<AtspiAccessible, Unref>;

// Takes ownership of `text` and frees it; null, as after a failed call, becomes an empty string.
std::string take_string(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Frees `error`, so the caller must not touch it afterwards.
std::string describe(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// Lets libatspi handle what arrived on its connections.
void pump() {
    // FALSE keeps the iteration from blocking: the loop ends once nothing is pending.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The application with process id `pid` on the desktop, or null.
Ptr application(pid_t pid) {
    Ptr desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    // libatspi caches what it has read; without this, a later attempt could miss a program that
    // has registered since.
    atspi_accessible_clear_cache(desktop.get());
    const gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Ptr app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app) continue;
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) {
            atspi_accessible_clear_cache(app.get());
            return app;
        }
    }
    return nullptr;
}

// `depth` counts the levels still to read below `object`. From menu_bar(), which passes 3, the bar
// is read at 3, its menus at 2, their items at 1 and a submenu's items at 0, which are recorded
// without children.
Node read(AtspiAccessible* object, int depth) {
    Node node;
    node.role = take_string(atspi_accessible_get_role_name(object, nullptr));
    node.name = take_string(atspi_accessible_get_name(object, nullptr));
    if (AtspiStateSet* states = atspi_accessible_get_state_set(object)) {
        node.enabled = atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
        g_object_unref(states);
    }
    if (AtspiAction* action = atspi_accessible_get_action_iface(object)) {
        if (atspi_action_get_n_actions(action, nullptr) > 0) {
            node.key_binding = take_string(atspi_action_get_key_binding(action, 0, nullptr));
        }
        g_object_unref(action);
    }
    // The web content is a world of its own: not read.
    if (depth <= 0 || node.role == "document web" || node.role == "embedded" ||
        node.role == "scroll pane") {
        return node;
    }
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ptr child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (child) node.children.push_back(read(child.get(), depth - 1));
    }
    return node;
}

// The first object with role "menu bar" below `object`, depth first.
Ptr find_menu_bar(AtspiAccessible* object, int depth) {
    const std::string role = take_string(atspi_accessible_get_role_name(object, nullptr));
    // `object` is only borrowed from the caller, whose Ptr will release it, so the result needs a
    // reference of its own.
    if (role == "menu bar") return Ptr(static_cast<AtspiAccessible*>(g_object_ref(object)));
    if (depth <= 0 || role == "document web" || role == "embedded" || role == "scroll pane") {
        return nullptr;
    }
    const gint count = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ptr child(atspi_accessible_get_child_at_index(object, i, nullptr));
        if (!child) continue;
        if (Ptr found = find_menu_bar(child.get(), depth - 1)) return found;
    }
    return nullptr;
}

// Null means either no application or no menu bar; menu_bar() looks the application up again to
// tell which.
Ptr menu_bar_object(pid_t pid) {
    Ptr app = application(pid);
    if (!app) return nullptr;
    return find_menu_bar(app.get(), 6);
}

// Looks at direct children only and compares names exactly; among duplicates the first wins.
Ptr child_named(AtspiAccessible* parent, const std::string& name) {
    const gint count = atspi_accessible_get_child_count(parent, nullptr);
    for (gint i = 0; i < count; ++i) {
        Ptr child(atspi_accessible_get_child_at_index(parent, i, nullptr));
        if (child && take_string(atspi_accessible_get_name(child.get(), nullptr)) == name) {
            return child;
        }
    }
    return nullptr;
}

// Tries at least once, even with a zero timeout, as the deadline is checked after the attempt.
// With 250 ms and instant attempts, tries fall at about 0, 100, 200 and 300 ms, and the last one's
// result is returned.
template <typename F>
auto poll(Duration timeout, F&& attempt) -> decltype(attempt()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump();
        auto result = attempt();
        if (result || std::chrono::steady_clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

std::expected<void, std::string> connect(const std::string& bus_address) {
    // libatspi asks this session bus where the accessibility bus is.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    // Either variable could lead libatspi to another accessibility bus before it asks the session
    // bus.
    unsetenv("AT_SPI_BUS_ADDRESS");
    unsetenv("DISPLAY");
    // 0 means initialised now and 1 already initialised, so only higher values are failures.
    if (atspi_init() > 1) return std::unexpected("AT-SPI could not be initialised");
    return {};
}

std::expected<Node, std::string> menu_bar(pid_t pid, int min_menus, Duration timeout) {
    // Keeps what the latest attempt saw, so at the deadline it holds that attempt's error, or the
    // bar as read even if it has fewer than `min_menus` items.
    std::expected<Node, std::string> result = std::unexpected("no menu bar seen");
    poll(timeout, [&] {
        Ptr bar = menu_bar_object(pid);
        if (!bar) {
            result = std::unexpected(application(pid) ? "the application shows no menu bar"
                                                      : "the application is not on the desktop");
            return false;
        }
        Node node = read(bar.get(), 3);
        const bool enough = static_cast<int>(node.children.size()) >= min_menus;
        result = std::move(node);
        return enough;
    });
    return result;
}

std::expected<void, std::string> choose(pid_t pid, const std::vector<std::string>& path,
                                        Duration timeout) {
    Ptr item;
    std::string missing;
    poll(timeout, [&] {
        Ptr at = menu_bar_object(pid);
        if (!at) {
            missing = "menu bar";
            return false;
        }
        // Each title is sought among the children of the previous match. For {"Edit", "Copy"} with
        // no "Copy" under "Edit", `missing` becomes "Copy" and the next attempt starts again from
        // the bar.
        for (const std::string& name : path) {
            at = child_named(at.get(), name);
            if (!at) {
                missing = name;
                return false;
            }
        }
        item = std::move(at);
        return true;
    });
    if (!item) return std::unexpected("no item \"" + missing + "\" in the menu bar");
    // Kept outside the polling, so the action is triggered at most once per call.
    AtspiAction* action = atspi_accessible_get_action_iface(item.get());
    if (action == nullptr) return std::unexpected("the item has no action");
    GError* error = nullptr;
    const gboolean done = atspi_action_do_action(action, 0, &error);
    g_object_unref(action);
    if (!done) return std::unexpected("the item's action failed: " + describe(error));
    return {};
}

std::expected<std::vector<Node>, std::string> windows(pid_t pid) {
    pump();
    Ptr app = application(pid);
    if (!app) return std::unexpected("the application is not on the desktop");
    std::vector<Node> found;
    const gint count = atspi_accessible_get_child_count(app.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        Ptr window(atspi_accessible_get_child_at_index(app.get(), i, nullptr));
        if (window) found.push_back(read(window.get(), 12));
    }
    return found;
}

}  // namespace e2e::a11y
