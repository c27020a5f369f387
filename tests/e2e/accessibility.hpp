// What a program under test shows, read from outside it as assistive
// technology reads it: through AT-SPI, over a D-Bus session bus of the
// test's own. The program needs its accessibility bridge on (no
// NO_AT_BRIDGE) and the bus address in its environment.
//
// Two builds of these functions: accessibility_reader.cpp reads AT-SPI in
// the calling process (the a11y_probe program), and accessibility.cpp, in
// the tests, runs a11y_probe for every call. libatspi connects to one
// accessibility bus per process and cannot connect again, while every test
// has a bus of its own: so the test process never connects itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
// `bus_address` (e.g. "unix:path=/run/.../bus"); in the tests, the bus the
// calls below read from now on.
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

// A Node as JSON and back, as a11y_probe writes it.
void to_json(nlohmann::json& json, const Node& node);
void from_json(const nlohmann::json& json, Node& node);

}  // namespace e2e::a11y
