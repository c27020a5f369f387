// What a program under test shows, read from outside it as assistive
// technology reads it: through AT-SPI, over a D-Bus session bus of the
// test's own. The program needs its accessibility bridge on (no
// NO_AT_BRIDGE) and the bus address in its environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace e2e::a11y {

using Duration = std::chrono::milliseconds;

// One accessible object and what is below it.
struct Node {
    std::string role;  // AT-SPI's role name: "menu bar", "menu", "menu item", "separator", ...
    std::string name;
    bool enabled = true;
    std::string key_binding;  // the accelerator an item shows, e.g. "<Control>q"
    std::vector<Node> children;

    // The direct children's names, separators as "-".
    std::vector<std::string> child_names() const;
    // The first node, this one or below, depth first, that `match` accepts.
    const Node* find(const std::function<bool(const Node&)>& match) const;
};

// Connects this process to the accessibility bus of the session bus at
// `bus_address` (e.g. "unix:path=/run/.../bus"). Once per process.
std::expected<void, std::string> connect(const std::string& bus_address);

// The menu bar of the first window of the application with process id
// `pid`, once it holds at least `min_menus` items; waits up to `timeout`.
std::expected<Node, std::string> menu_bar(pid_t pid, int min_menus, Duration timeout);

// Chooses the item reached from the menu bar through the titles in `path`
// ({"Edit", "Copy"}), with the item's own action, as a screen reader does.
std::expected<void, std::string> choose(pid_t pid, const std::vector<std::string>& path,
                                        Duration timeout);

// Every window (frame or dialog) of the application, with what is inside,
// read once.
std::expected<std::vector<Node>, std::string> windows(pid_t pid);

}  // namespace e2e::a11y
